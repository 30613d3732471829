// Removal counted from the end on any input: reads go straight into the line window, and all
// that the window lets go is written at once, so output follows input.
#include "core/line_window.hpp"
#include "io/block_io.hpp"
#include "removal/strategies.hpp"

namespace dropline {

Failure remove_backward_from_stream(const Streams& streams, std::uint64_t distance,
                                    const Resources& resources) noexcept {
    LineWindow window(distance, resources.sizes, resources.memory);
    // A read of a socket of records takes one record whole only where it has room for it: each
    // is given a whole read block, as a read counting from the start is.
    const std::size_t least = streams.in.info.records ? resources.sizes.io_block : 0;
    for (;;) {
        if (!window.make_room(least)) {
            return Failure::out_of_memory();
        }
        // On a read error the held lines are not written: the target among them is unknown.
        const ReadResult read = read_some(streams.sys, streams.in, window.room());
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            break;
        }
        if (Failure failure = write_all(streams.sys, streams.out, window.commit(read.count))) {
            return failure;
        }
    }
    return write_all(streams.sys, streams.out, window.finish());
}

}  // namespace dropline
