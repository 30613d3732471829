// Removal counted from the end on a regular file: scan back from the end for the target line,
// as tail does, then copy the parts before and after it (in place, the first stays), in one block.
#include <algorithm>
#include <cerrno>
#include <initializer_list>

#include "io/copy.hpp"
#include "io/file_scan.hpp"
#include "io/in_place.hpp"
#include "removal/strategies.hpp"

namespace dropline {

namespace {

// A part of the file to keep, as offsets.
struct Part {
    std::int64_t start;
    std::int64_t end;
};

}  // namespace

FileOutcome remove_backward_from_file(const Streams& streams, std::uint64_t distance,
                                      const ReadBlock& block, const BufferSizes& sizes) noexcept {
    const ScannedFile file{streams.sys, streams.in.fd, block};
    const std::int64_t start = streams.in.info.offset;
    const std::int64_t size = streams.in.info.size;
    Part before{start, size};
    Part after{size, size};
    if (start < size) {
        const ScanResult target = find_line_from_end(file, start, size, distance);
        if (target.failure) {
            return {target.failure};
        }
        // A file that really became shorter is reported; one whose size only overstates what it
        // holds, as the files of /sys do, is read for what it gives.
        if (target.shrank) {
            const Failure shrunk = check_not_shrunk(streams);
            return {shrunk, !shrunk};
        }
        if (target.found) {
            before.end = target.start;
            after.start = target.end;
        }
    }
    // In an edit in place whose output starts where the input does, the part before the target
    // already lies where it would be written: the output's offset moves past it unread.
    InPlaceOutput output(streams);
    for (const Part part : {before, after}) {
        const auto length = static_cast<std::uint64_t>(part.end - part.start);
        if (part.end <= part.start || output.pass_over(part.start, length)) {
            continue;
        }
        if (Failure failure = output.catch_up()) {
            return {failure};
        }
        const Extent extent{part.start, length};
        if (Failure failure = copy_extent(streams, extent, block, sizes.zero_copy_chunk)) {
            return {failure};
        }
    }
    if (Failure failure = output.catch_up()) {
        return {failure};
    }
    // Leave the input's offset at its end, as if it had been read through. The output is written
    // by then, but a caller that reads on from that offset would read the wrong bytes.
    if (streams.sys.seek(streams.in.fd, std::max(start, size), Whence::start) < 0) {
        return {Failure::reading(errno)};
    }
    return {};
}

}  // namespace dropline
