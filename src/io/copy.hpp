// The copy engine: a range or the rest of the input to the output, by a zero-copy call
// where that keeps the meaning of a copy, else by read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/placement.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"

namespace dropline {

class PipeLook;

// The part of an input to copy: from `offset` of a regular file, or from where reading of the
// input has reached when empty; `length` bytes, or up to the end of the input when empty.
struct Extent {
    std::optional<std::int64_t> offset;
    std::optional<std::uint64_t> length;
};

// Where the reads of a copy land in its block (see ReadPlacement): from the input's offset,
// `input_offset` where the caller knows it, else a regular file's as the system gives it; on
// their way to where the output's next write lands, as far as the system tells.
ReadPlacement read_placement(const Streams& streams,
                             std::optional<std::int64_t> input_offset) noexcept;

// Copies `extent` of the input to the output, asking at most `chunk` bytes of one zero-copy
// call and going through `scratch` where none is safe or the kernel refuses it, read by `look`
// where given (a pipe input: its reads never cut a packet). An input that
// ends before a given length is a truncated file, and so is a regular file read to its end that
// has become shorter than it was at the start.
Failure copy_extent(const Streams& streams, Extent extent, const ReadBlock& scratch,
                    std::size_t chunk, PipeLook* look = nullptr) noexcept;

// Once the input has been read to its end: a truncated file when it is a regular file that is now
// shorter than it was at the start, cut short while it was being read. Any other input has no
// size to hold it to. (A file of /proc or /sys, whose size says nothing of what it gives, keeps
// that size.)
Failure check_not_shrunk(const Streams& streams) noexcept;

}  // namespace dropline
