// Forward and backward scans of a regular file for newlines, counting whole blocks.
#include "io/file_scan.hpp"

#include <algorithm>

#include "core/newlines.hpp"
#include "io/block_io.hpp"

namespace dropline {

ScanResult find_past_newlines(const FileScanner& file, std::int64_t from, std::int64_t limit,
                              std::uint64_t count) noexcept {
    ScanResult result{{}, from, count == 0};
    while (!result.found && result.position < limit) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(file.buffer.size()), limit - result.position));
        const ReadResult read =
            read_at(file.sys, file.fd, file.buffer.first(length), result.position);
        if (read.failure) {
            return {read.failure};
        }
        const std::span<const char> block = file.buffer.first(read.count);
        const std::size_t newlines = count_newlines(block);
        if (newlines >= count) {
            result.position += static_cast<std::int64_t>(
                find_nth_newline(block, static_cast<std::size_t>(count)) + 1);
            result.found = true;
            break;
        }
        count -= newlines;
        result.position += static_cast<std::int64_t>(read.count);
        if (read.count < length) {
            result.shrank = true;
            break;
        }
    }
    return result;
}

ScanResult find_line_start_from_end(const FileScanner& file, std::int64_t start, std::int64_t end,
                                    std::uint64_t distance) noexcept {
    std::uint64_t remaining = distance;
    std::int64_t position = end;
    bool final_block = true;
    while (position > start) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(file.buffer.size()), position - start));
        position -= static_cast<std::int64_t>(length);
        const ReadResult read = read_at(file.sys, file.fd, file.buffer.first(length), position);
        if (read.failure) {
            return {read.failure};
        }
        if (read.count < length) {
            return {{}, position, false, true};
        }
        std::span<const char> block = file.buffer.first(length);
        if (final_block && block.back() == '\n') {
            block = block.first(length - 1);
        }
        final_block = false;
        const std::size_t newlines = count_newlines(block);
        if (newlines >= remaining) {
            const std::size_t at =
                find_nth_newline_from_end(block, static_cast<std::size_t>(remaining));
            return {{}, position + static_cast<std::int64_t>(at) + 1, true};
        }
        remaining -= newlines;
    }
    // No newline is left before the range's start: the first line is line `distance` exactly
    // when one more line was wanted.
    return {{}, start, remaining == 1};
}

}  // namespace dropline
