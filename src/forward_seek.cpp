// Removal counted from the start on a regular file: read ahead only to find the target line,
// then copy the parts before and after it with zero-copy calls.
#include <cerrno>
#include <limits>

#include "file_scan.hpp"
#include "removal.hpp"
#include "scratch_buffer.hpp"
#include "streams.hpp"

namespace dropline {

Failure remove_forward_seeking(const Streams& streams, std::uint64_t target,
                               const BufferSizes& sizes, bool& suitable) noexcept {
    SystemCalls& sys = streams.sys;
    FileInfo info;
    std::int64_t start = 0;
    suitable = target != 0 && regular_file_position(sys, streams.in.fd, info, start);
    if (!suitable) {
        return {};
    }
    ScratchBuffer buffer(sizes.io_block);
    if (!buffer) {
        return Failure::out_of_memory();
    }
    // Read to the real end rather than the size seen at the start: a growing file is read on.
    constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
    std::int64_t target_start = start;
    bool found = false;
    if (Failure failure = find_past_newlines(sys, streams.in.fd, start, unlimited, target - 1,
                                             buffer.span(), target_start, found)) {
        return failure;
    }
    // With fewer lines than that, the target is empty and everything is kept.
    std::int64_t target_end = target_start;
    if (found) {
        bool ended = false;
        if (Failure failure = find_past_newlines(sys, streams.in.fd, target_start, unlimited, 1,
                                                 buffer.span(), target_end, ended)) {
            return failure;
        }
    }
    const Extent before{start, static_cast<std::uint64_t>(target_start - start)};
    if (Failure failure = copy_extent(sys, streams.in, streams.out, before, buffer.span())) {
        return failure;
    }
    if (sys.seek(streams.in.fd, target_end, Whence::start) < 0) {
        return Failure::reading(errno);
    }
    return copy_extent(sys, streams.in, streams.out, {}, buffer.span());
}

}  // namespace dropline
