// Scans of a regular file at explicit offsets, one block at a time, for the strategies that
// locate the target line before they copy anything.
#pragma once

#include <cstdint>
#include <span>

#include "failure.hpp"
#include "system_calls.hpp"

namespace dropline {

// True when `in` is a regular file, with its description and the offset that reading of it
// has reached; false for any other input.
bool regular_file_position(SystemCalls& sys, int in, FileInfo& info,
                           std::int64_t& position) noexcept;

// Finds the offset just past the count-th newline at or after `from`, reading up to `limit` or
// the end of the file. When there are fewer, `found` is false and `position` is where reading
// stopped.
Failure find_past_newlines(SystemCalls& sys, int in, std::int64_t from, std::int64_t limit,
                           std::uint64_t count, std::span<char> buffer, std::int64_t& position,
                           bool& found) noexcept;

}  // namespace dropline
