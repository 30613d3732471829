// Every buffer size and growth step of the program, kept in one place.
// A build with DROPLINE_TINY_BUFFERS shrinks them to a few bytes so tests reach every boundary.
#pragma once

#include <cstddef>

namespace dropline {

struct BufferSizes {
    std::size_t io_block;          // bytes asked of one read, and the scratch buffer's size
    std::size_t window_initial;    // first capacity of the line window
    std::size_t window_max;        // the window's storage never grows past this
    std::size_t window_step_from;  // from this size the window grows by steps, not by doubling,
                                   // and hands back storage that it no longer needs
    std::size_t window_step;       // the least such step, and the least storage handed back
    std::size_t zero_copy_chunk;   // bytes asked of one zero-copy call
    std::size_t count_segment;     // the window remembers its newline count per run this long
    std::size_t pipe_size;         // buffer asked of the pipes on either side
};

// The largest multiple of 4096 that a signed 32-bit count holds.
inline constexpr std::size_t kWindowCapacityLimit = 2147483648U - 4096U;

constexpr BufferSizes default_buffer_sizes() noexcept {
#if defined(DROPLINE_TINY_BUFFERS)
    return {.io_block = 3,
            .window_initial = 4,
            .window_max = std::size_t{1} << 20,
            .window_step_from = 16384,
            .window_step = 8192,
            .zero_copy_chunk = 5,
            .count_segment = 2,
            .pipe_size = 4096};
#else
    return {.io_block = std::size_t{128} * 1024,
            .window_initial = std::size_t{256} * 1024,
            .window_max = kWindowCapacityLimit,
            .window_step_from = std::size_t{16} << 20,
            .window_step = std::size_t{4} << 20,
            .zero_copy_chunk = std::size_t{1} << 30,
            .count_segment = std::size_t{64} * 1024,
            .pipe_size = std::size_t{1} << 20};
#endif
}

}  // namespace dropline
