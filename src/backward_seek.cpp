// Removal counted from the end on a regular file: scan back from the end for the target line,
// as tail does, then copy the parts before and after it, in one block of memory.
#include <algorithm>

#include "file_scan.hpp"
#include "newlines.hpp"
#include "removal.hpp"
#include "scratch_buffer.hpp"
#include "streams.hpp"

namespace dropline {

namespace {

struct Span {
    std::int64_t start;
    std::int64_t end;
};

// Finds where line `distance` from the end starts. A final newline opens no further line.
// Sets `found` to false when the file from `start` on has fewer lines than that.
Failure find_target_start(SystemCalls& sys, int in, std::int64_t start, std::int64_t size,
                          std::uint64_t distance, std::span<char> buffer, std::int64_t& target,
                          bool& found, bool& shrank) noexcept {
    std::uint64_t remaining = distance;
    std::int64_t position = size;
    bool final_block = true;
    while (position > start) {
        const auto length = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), position - start));
        position -= static_cast<std::int64_t>(length);
        std::size_t count = 0;
        if (Failure failure = read_at(sys, in, buffer.first(length), position, count)) {
            return failure;
        }
        if (count < length) {
            shrank = true;
            return {};
        }
        std::span<const char> block = buffer.first(length);
        if (final_block && block.back() == '\n') {
            block = block.first(length - 1);
        }
        final_block = false;
        const std::size_t newlines = count_newlines(block);
        if (newlines >= remaining) {
            const std::size_t at =
                find_nth_newline_from_end(block, static_cast<std::size_t>(remaining));
            target = position + static_cast<std::int64_t>(at) + 1;
            found = true;
            return {};
        }
        remaining -= newlines;
    }
    // No newline is left before the window's start: the first line is line `distance` exactly
    // when one more line was wanted.
    found = remaining == 1;
    target = start;
    return {};
}

}  // namespace

Failure remove_backward_seeking(const Streams& streams, std::uint64_t distance,
                                const BufferSizes& sizes, bool& suitable) noexcept {
    SystemCalls& sys = streams.sys;
    FileInfo info;
    std::int64_t start = 0;
    suitable = regular_file_position(sys, streams.in.fd, info, start) && info.size > 0;
    if (!suitable) {
        return {};
    }
    const std::int64_t size = info.size;
    ScratchBuffer buffer(sizes.io_block);
    if (!buffer) {
        return Failure::out_of_memory();
    }
    std::int64_t target_start = start;
    bool found = false;
    bool shrank = false;
    if (start < size) {
        if (Failure failure = find_target_start(sys, streams.in.fd, start, size, distance,
                                                buffer.span(), target_start, found, shrank)) {
            return failure;
        }
        if (shrank) {
            // The file is not what its size says; read it as a stream instead.
            suitable = false;
            return {};
        }
    }
    Span keep_before{start, size};
    Span keep_after{size, size};
    if (found) {
        std::int64_t target_end = size;
        bool ended = false;
        if (Failure failure = find_past_newlines(sys, streams.in.fd, target_start, size, 1,
                                                 buffer.span(), target_end, ended)) {
            return failure;
        }
        keep_before.end = target_start;
        keep_after.start = target_end;
    }
    for (const Span part : {keep_before, keep_after}) {
        if (part.end <= part.start) {
            continue;
        }
        const Extent extent{part.start, static_cast<std::uint64_t>(part.end - part.start)};
        if (Failure failure = copy_extent(sys, streams.in, streams.out, extent, buffer.span())) {
            return failure;
        }
    }
    // Leave the input's offset at its end, as if it had been read through.
    (void)sys.seek(streams.in.fd, std::max(start, size), Whence::start);
    return {};
}

}  // namespace dropline
