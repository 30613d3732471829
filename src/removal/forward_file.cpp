// Removal counted from the start on a regular file: read ahead only to find the target line,
// then copy the parts before and after it.
#include <cerrno>
#include <limits>

#include "io/copy.hpp"
#include "io/file_scan.hpp"
#include "removal/strategies.hpp"

namespace dropline {

Failure remove_forward_from_file(const Streams& streams, std::uint64_t target,
                                 const Scratch& scratch) noexcept {
    const FileScanner file{streams.sys, streams.in.fd, scratch.buffer};
    const std::int64_t start = streams.in.info.offset;
    // Read to the real end rather than the size seen at the start: a growing file is read on.
    constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
    const ScanResult target_start = find_past_newlines(file, start, unlimited, target - 1);
    if (target_start.failure) {
        return target_start.failure;
    }
    // With fewer lines than that, the target is empty and everything is kept.
    std::int64_t target_end = target_start.position;
    if (target_start.found) {
        const ScanResult end = find_past_newlines(file, target_start.position, unlimited, 1);
        if (end.failure) {
            return end.failure;
        }
        target_end = end.position;
    }
    const Extent before{start, static_cast<std::uint64_t>(target_start.position - start)};
    const std::size_t chunk = scratch.zero_copy_chunk;
    if (Failure failure = copy_extent(streams, before, scratch.buffer, chunk)) {
        return failure;
    }
    if (streams.sys.seek(streams.in.fd, target_end, Whence::start) < 0) {
        return Failure::reading(errno);
    }
    return copy_extent(streams, {}, scratch.buffer, chunk);
}

}  // namespace dropline
