// The strategies that remove one line from standard input on its way to standard output.
#pragma once

#include <cstdint>

#include "buffer_sizes.hpp"
#include "failure.hpp"
#include "line_window.hpp"
#include "streams.hpp"
#include "system_calls.hpp"

namespace dropline {

struct Streams {
    SystemCalls& sys;
    Stream in;
    Stream out;
};

// Leaves out line `target` counted from the start (0: none), on any kind of input.
Failure remove_forward(const Streams& streams, std::uint64_t target,
                       const BufferSizes& sizes) noexcept;

// The same for a regular file, which it scans before it copies. Sets `suitable` to false,
// having read and written nothing, when the input is not such a file or target is 0.
Failure remove_forward_seeking(const Streams& streams, std::uint64_t target,
                               const BufferSizes& sizes, bool& suitable) noexcept;

// Leaves out line `distance` counted from the end (1: the last line), holding the last lines in
// a window; works on any kind of input.
Failure remove_backward_streaming(const Streams& streams, std::uint64_t distance,
                                  const BufferSizes& sizes, Reallocate reallocate) noexcept;

// The same for a regular file, without holding the lines: it scans back from the end. Sets
// `suitable` to false, having read and written nothing, when the input is not such a file.
Failure remove_backward_seeking(const Streams& streams, std::uint64_t distance,
                                const BufferSizes& sizes, bool& suitable) noexcept;

}  // namespace dropline
