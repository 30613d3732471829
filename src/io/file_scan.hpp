// Scans of a regular file at explicit offsets, one block at a time, for the strategies that
// locate the target line before they copy anything.
#pragma once

#include <cstdint>
#include <span>

#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// A regular file to scan and the block to read it through.
struct FileScanner {
    SystemCalls& sys;
    int fd;
    ReadBuffer buffer;
};

// Where a scan stopped: at the offset it was looking for when `found`, else where the file (or
// the scan's range) ended. `shrank` says that the file ended before the range it was given. A
// scan for a line's start also gives where that line ends.
struct ScanResult {
    Failure failure;
    std::int64_t position = 0;
    bool found = false;
    bool shrank = false;
    std::int64_t line_end = 0;
};

// Finds the offset just past the count-th newline at or after `from`, reading up to `limit` or
// the end of the file.
ScanResult find_past_newlines(const FileScanner& file, std::int64_t from, std::int64_t limit,
                              std::uint64_t count) noexcept;

// Finds where line `distance` before `end` starts (1: the last line), and where it ends, reading
// back no further than `start`, so that the line itself is read once. A newline on the last byte
// ends the last line and opens no further one. Not found when [start, end) holds fewer lines.
ScanResult find_line_start_from_end(const FileScanner& file, std::int64_t start, std::int64_t end,
                                    std::uint64_t distance) noexcept;

}  // namespace dropline
