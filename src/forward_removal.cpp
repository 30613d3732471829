// Removal counted from the start: blocks go through the forward core until the target line is
// behind, then the rest of the input is copied, zero-copy where the kernel allows.
#include "forward_dropper.hpp"
#include "removal.hpp"
#include "scratch_buffer.hpp"
#include "streams.hpp"

namespace dropline {

Failure remove_forward(const Streams& streams, std::uint64_t target,
                       const BufferSizes& sizes) noexcept {
    ScratchBuffer buffer(sizes.io_block);
    if (!buffer) {
        return Failure::out_of_memory();
    }
    ForwardDropper dropper(target);
    while (!dropper.passed()) {
        std::size_t count = 0;
        if (Failure failure = read_some(streams.sys, streams.in.fd, buffer.span(), count)) {
            return failure;
        }
        if (count == 0) {
            return {};
        }
        const Pieces kept = dropper.feed(buffer.span().first(count));
        for (const auto piece : {kept.first, kept.second}) {
            if (Failure failure = write_all(streams.sys, streams.out.fd, piece)) {
                return failure;
            }
        }
    }
    return copy_extent(streams.sys, streams.in, streams.out, {}, buffer.span());
}

}  // namespace dropline
