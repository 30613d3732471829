// The scan of a regular file back from its end, at explicit offsets one block at a time, for the
// strategy that locates the target line before it copies anything.
#pragma once

#include <cstdint>

#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// A regular file to scan, and the block to read it through.
struct ScannedFile {
    SystemCalls& sys;
    int fd;
    ReadBlock block;
};

// What a scan found. When `found`: the line wanted starts at `start` and ends at `end` (past its
// newline, or at the end of the range for the last line). When not: `start` is the range's
// start, or, when `shrank` (the file ended before the range it was given), where the read that
// fell short started.
struct ScanResult {
    Failure failure{};
    std::int64_t start = 0;
    bool found = false;
    bool shrank = false;
    std::int64_t end = 0;
};

// Finds line `distance` before `end` (1: the last line): where it starts and where it ends,
// reading back no further than `start`, so that the line itself is read once. A newline on the
// last byte ends the last line and opens no further one. Not found when [start, end) holds fewer
// lines.
ScanResult find_line_from_end(const ScannedFile& file, std::int64_t start, std::int64_t end,
                              std::uint64_t distance) noexcept;

}  // namespace dropline
