// The scan of a regular file back from its end, at explicit offsets one block at a time, for the
// strategy that locates the target line before it copies anything.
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
    ReadBlock buffer;
};

// Where a scan stopped: at the offset it was looking for when `found`, else where the scan's
// range ended. `shrank` says that the file ended before the range it was given. The scan also
// gives where the line found ends.
struct ScanResult {
    Failure failure;
    std::int64_t position = 0;
    bool found = false;
    bool shrank = false;
    std::int64_t line_end = 0;
};

// Finds where line `distance` before `end` starts (1: the last line), and where it ends, reading
// back no further than `start`, so that the line itself is read once. A newline on the last byte
// ends the last line and opens no further one. Not found when [start, end) holds fewer lines.
ScanResult find_line_start_from_end(const FileScanner& file, std::int64_t start, std::int64_t end,
                                    std::uint64_t distance) noexcept;

}  // namespace dropline
