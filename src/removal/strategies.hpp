// The four ways of removing one line from the input on its way to the output, one file each:
// counting from the start or the end, of a regular file or of any stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/stream.hpp"

namespace dropline {

// The buffer sizes and the memory that the window works with.
struct Resources {
    BufferSizes sizes;
    Memory memory;
};

// What a strategy that copies works with: the block that reads land in, and the most bytes to
// ask of one zero-copy call.
struct Scratch {
    ReadBuffer buffer;
    std::size_t zero_copy_chunk;
};

// How a strategy that plans from a regular file's size ended: finished, well or not, or found
// before it wrote anything that the file holds less than its size says while that size stands
// (a file of /sys), so that it is to be read as a stream instead. A file that shrank fails.
struct FileOutcome {
    Failure failure;
    bool read_as_stream = false;
};

// Leaves out line `target` counted from the start (0: none), on any kind of input: blocks pass
// through the forward core until the target is behind, then the rest is copied.
Failure remove_forward_from_stream(const Streams& streams, std::uint64_t target,
                                   const Scratch& scratch) noexcept;

// The same on a regular file: it reads ahead only to find the target line, then copies the
// parts before and after it.
Failure remove_forward_from_file(const Streams& streams, std::uint64_t target,
                                 const Scratch& scratch) noexcept;

// Leaves out line `distance` counted from the end (1: the last line), on any kind of input,
// holding the last lines in a window.
Failure remove_backward_from_stream(const Streams& streams, std::uint64_t distance,
                                    const Resources& resources) noexcept;

// The same on a regular file, without holding the lines: it scans back from the end.
FileOutcome remove_backward_from_file(const Streams& streams, std::uint64_t distance,
                                      const Scratch& scratch) noexcept;

}  // namespace dropline
