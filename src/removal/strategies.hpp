// The three ways of removing one line from the input on its way to the output, one file each:
// counting from the start of any input, and counting from the end of a regular file or of any
// other input.
#pragma once

#include <cstdint>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// The buffer sizes and the memory that a run works with.
struct Resources {
    BufferSizes sizes;
    Memory memory;
};

// Leaves out line `target` counted from the start (0: none), on any kind of input: blocks pass
// through the forward core until the target is behind, then the rest is copied.
Failure remove_forward_from_stream(const Streams& streams, std::uint64_t target,
                                   const ReadBlock& block, const Resources& resources) noexcept;

// How the strategy that plans from a regular file's size ended: finished, well or not, or found
// before it wrote anything that the file holds less than its size says while that size stands
// (a file of /sys), so that it is to be read as a stream instead. A file that shrank fails.
struct FileOutcome {
    Failure failure;
    bool read_as_stream = false;
};

// Leaves out line `distance` counted from the end (1: the last line) of a regular file, without
// holding the lines: it scans back from the end.
FileOutcome remove_backward_from_file(const Streams& streams, std::uint64_t distance,
                                      const ReadBlock& block, const BufferSizes& sizes) noexcept;

// The same on any kind of input, holding the last lines in a window.
Failure remove_backward_from_stream(const Streams& streams, std::uint64_t distance,
                                    const Resources& resources) noexcept;

}  // namespace dropline
