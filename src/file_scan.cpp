// Forward scans of a regular file for newlines, counting whole blocks.
#include "file_scan.hpp"

#include <algorithm>

#include "newlines.hpp"
#include "streams.hpp"

namespace dropline {

// Gets the offset a regular file has reached, and walks such a file forward from a given offset in
// reads no larger than the caller's buffer. Each block's newlines are counted whole, and only the
// block holding the wanted one is searched for its place.
bool regular_file_position(SystemCalls& sys, int in, FileInfo& info,
                           std::int64_t& position) noexcept {
    if (sys.describe(in, info) != 0 || info.kind != FileKind::regular) {
        return false;
    }
    position = sys.seek(in, 0, Whence::current);
    return position >= 0;
}

Failure find_past_newlines(SystemCalls& sys, int in, std::int64_t from, std::int64_t limit,
                           std::uint64_t count, std::span<char> buffer, std::int64_t& position,
                           bool& found) noexcept {
    position = from;
    // Zero newlines are found at once without a read, leaving the position at `from`.
    found = count == 0;
    while (!found && position < limit) {
        const auto length = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), limit - position));
        std::size_t got = 0;
        if (Failure failure = read_at(sys, in, buffer.first(length), position, got)) {
            return failure;
        }
        const std::span<const char> block = buffer.first(got);
        const std::size_t newlines = count_newlines(block);
        if (newlines >= count) {
            // The count fits a size_t here, being at most `newlines`. From position 100, the
            // second newline of "a\nb\nc" is at offset 3, giving 104.
            position += static_cast<std::int64_t>(
                find_nth_newline(block, static_cast<std::size_t>(count)) + 1);
            found = true;
            break;
        }
        count -= newlines;
        position += static_cast<std::int64_t>(got);
        // A short read is taken as the end of the file.
        if (got < length) {
            break;
        }
    }
    return {};
}

}  // namespace dropline
