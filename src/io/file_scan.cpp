// The backward scan of a regular file for newlines, counting whole blocks.
#include "io/file_scan.hpp"

#include <algorithm>

#include "core/newlines.hpp"
#include "io/block_io.hpp"

namespace dropline {

namespace {

// Where the block of a backward scan that ends at `end` starts: at most `block` bytes back and
// no further than `start`, and on a page boundary of the file where there is one to start on.
std::int64_t block_start(std::int64_t end, std::int64_t start, const ReadBlock& buffer) noexcept {
    const std::int64_t from = end - static_cast<std::int64_t>(buffer.block);
    if (from <= start) {
        return start;
    }
    const auto page = static_cast<std::int64_t>(buffer.page);
    const std::int64_t page_start = (from + page - 1) / page * page;
    return page_start < end ? page_start : from;
}

}  // namespace

ScanResult find_line_start_from_end(const FileScanner& file, std::int64_t start, std::int64_t end,
                                    std::uint64_t distance) noexcept {
    std::uint64_t remaining = distance;
    // The end of the line wanted: the end of the range for the last line, else just past the
    // newline before the one that starts it, remembered as the scan passes it.
    std::int64_t line_end = end;
    bool end_known = distance == 1;
    std::int64_t position = end;
    bool final_block = true;
    while (position > start) {
        const std::int64_t from = block_start(position, start, file.buffer);
        const auto length = static_cast<std::size_t>(position - from);
        position = from;
        // The bytes land as far into a page as they lie in theirs.
        const std::span<char> room = file.buffer.bytes.subspan(
            static_cast<std::size_t>(position) % file.buffer.page, length);
        const ReadResult read =
            read_at(file.sys, file.fd, file.buffer, room.first(length), position);
        if (read.failure) {
            return {read.failure};
        }
        if (read.count < length) {
            return {{}, position, false, true};
        }
        std::span<const char> block = room.first(length);
        if (final_block && block.back() == '\n') {
            block = block.first(length - 1);
        }
        final_block = false;
        const std::size_t newlines = count_newlines(block);
        if (!end_known && newlines >= remaining - 1) {
            const std::size_t at =
                find_nth_newline_from_end(block, static_cast<std::size_t>(remaining - 1));
            line_end = position + static_cast<std::int64_t>(at) + 1;
            end_known = true;
        }
        if (newlines >= remaining) {
            const std::size_t at =
                find_nth_newline_from_end(block, static_cast<std::size_t>(remaining));
            return {{}, position + static_cast<std::int64_t>(at) + 1, true, false, line_end};
        }
        remaining -= newlines;
    }
    // No newline is left before the range's start: the first line is line `distance` exactly
    // when one more line was wanted.
    return {{}, start, remaining == 1, false, line_end};
}

}  // namespace dropline
