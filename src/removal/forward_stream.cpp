// Removal counted from the start on any input: blocks go through the forward core until the
// target line is behind, then the rest of the input is copied.
#include "core/forward_dropper.hpp"
#include "io/block_io.hpp"
#include "io/copy.hpp"
#include "removal/strategies.hpp"

namespace dropline {

Failure remove_forward_from_stream(const Streams& streams, std::uint64_t target,
                                   const ReadBlock& block, const BufferSizes& sizes) noexcept {
    ForwardDropper dropper(target);
    while (!dropper.target_behind()) {
        const std::span<char> room = block.plain();
        const ReadResult read = read_some(streams.sys, streams.in.fd, room);
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            return check_not_shrunk(streams);
        }
        if (Failure failure =
                write_all(streams.sys, streams.out, dropper.feed(room.first(read.count)))) {
            return failure;
        }
    }
    return copy_extent(streams, {}, block, sizes.zero_copy_chunk);
}

}  // namespace dropline
