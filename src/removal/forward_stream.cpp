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
    ReadPlacer placer(streams, std::nullopt);
    while (!dropper.target_behind()) {
        const std::span<char> room = placer.room(block);
        const ReadResult read = read_some(streams.sys, streams.in, room);
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            return check_not_shrunk(streams);
        }
        const Pieces kept = dropper.feed(room.first(read.count));
        if (Failure failure = write_all(streams.sys, streams.out, kept)) {
            return failure;
        }
        std::size_t written = 0;
        for (const std::span<const char> piece : kept) {
            written += piece.size();
        }
        placer.advance(read.count, written);
    }
    return copy_extent(streams, {}, block, sizes.zero_copy_chunk);
}

}  // namespace dropline
