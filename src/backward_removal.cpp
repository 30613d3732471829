// Removal counted from the end on a stream: reads go straight into the line window, and all
// that the window lets go is written at once, so output follows input.
#include "removal.hpp"
#include "streams.hpp"

namespace dropline {

Failure remove_backward_streaming(const Streams& streams, std::uint64_t distance,
                                  const BufferSizes& sizes, Reallocate reallocate) noexcept {
    LineWindow window(distance, sizes, reallocate);
    for (;;) {
        if (!window.reserve()) {
            return Failure::out_of_memory();
        }
        std::size_t count = 0;
        // On a read error the held lines are not written: the target among them is unknown.
        if (Failure failure = read_some(streams.sys, streams.in.fd, window.room(), count)) {
            return failure;
        }
        if (count == 0) {
            break;
        }
        if (Failure failure = write_all(streams.sys, streams.out.fd, window.commit(count))) {
            return failure;
        }
    }
    return write_all(streams.sys, streams.out.fd, window.finish());
}

}  // namespace dropline
