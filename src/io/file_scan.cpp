// The backward scan of a regular file for newlines, counting whole blocks.
#include "io/file_scan.hpp"

#include "core/newlines.hpp"
#include "io/block_io.hpp"

namespace dropline {

ScanResult find_line_from_end(const ScannedFile& file, std::int64_t start, std::int64_t end,
                              std::uint64_t distance) noexcept {
    std::uint64_t remaining = distance;
    // The end of the line wanted: the end of the range for the last line, else just past the
    // newline before the one that starts it, remembered as the scan passes it.
    std::int64_t line_end = end;
    bool end_known = distance == 1;
    std::int64_t position = end;
    bool final_block = true;
    while (position > start) {
        const std::span<char> room =
            ReadPlacement(static_cast<std::uint64_t>(position))
                .room_before(file.block, static_cast<std::uint64_t>(start));
        const std::size_t length = room.size();
        position -= static_cast<std::int64_t>(length);
        const ReadResult read = pread_all(file.sys, file.fd, file.block, room, position);
        if (read.failure) {
            return {.failure = read.failure};
        }
        if (read.count < length) {
            return {.start = position, .shrank = true};
        }
        std::span<const char> bytes = room;
        if (final_block && bytes.back() == '\n') {
            bytes = bytes.first(length - 1);
        }
        final_block = false;
        const std::size_t newlines = count_newlines(bytes);
        if (!end_known && newlines >= remaining - 1) {
            const std::size_t at =
                find_nth_newline_from_end(bytes, static_cast<std::size_t>(remaining - 1));
            line_end = position + static_cast<std::int64_t>(at) + 1;
            end_known = true;
        }
        if (newlines >= remaining) {
            const std::size_t at =
                find_nth_newline_from_end(bytes, static_cast<std::size_t>(remaining));
            return {.start = position + static_cast<std::int64_t>(at) + 1,
                    .found = true,
                    .end = line_end};
        }
        remaining -= newlines;
    }
    // No newline is left before the range's start: the first line is line `distance` exactly
    // when one more line was wanted.
    return {.start = start, .found = remaining == 1, .end = line_end};
}

}  // namespace dropline
