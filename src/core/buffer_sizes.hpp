// Every buffer size of the program, kept in one place. A build with DROPLINE_TINY_BUFFERS shrinks
// them to a few bytes, a tiny page included, so that tests reach every boundary.
#pragma once

#include <cstddef>

namespace dropline {

struct BufferSizes {
    std::size_t page;             // the unit of read placement: reads land relative to it
    std::size_t io_block;         // the most bytes asked of one read; a multiple of `page`
    std::size_t least_read;       // the least room a read is given (a pipe's whole packet)
    std::size_t window_block;     // the size of each block of the line window
    std::size_t window_max;       // the most bytes of lines that the window holds
    std::size_t small_block;      // the copy block when an io_block cannot be had
    std::size_t zero_copy_chunk;  // bytes asked of one zero-copy call
    std::size_t pipe_size;        // buffer asked of the pipes on either side
    std::size_t direct_unit;      // what a read of a file opened for direct I/O keeps to
    std::size_t look_chunk;       // the most bytes of a pipe input looked at in one step:
                                  // half its pipe, so that the writer fills the other half
    std::size_t pipe_read;        // the most bytes one read of a pipe takes on Windows, where
                                  // each read costs much: what the caller had no room for
                                  // serves its next reads
};

// The most bytes of lines that the window holds, as the manual states it: 2^31 - 4096.
inline constexpr std::size_t kWindowCapacityLimit = 2147483648U - 4096U;

// PIPE_BUF: a packet-mode pipe hands over at most this many bytes a read, and discards what does
// not fit in the room the read gives it.
inline constexpr std::size_t kPipePacket = 4096;

// A file opened for direct I/O (O_DIRECT) takes only reads whose length, buffer address and file
// offset are multiples of its device's logical block, which is at most this. The kernel holds
// every build to it, so it is never shrunk.
inline constexpr std::size_t kDirectUnit = 4096;

constexpr BufferSizes default_buffer_sizes() noexcept {
#if defined(DROPLINE_TINY_BUFFERS)
    return {.page = 4,
            .io_block = 8,
            .least_read = 3,
            .window_block = 16,
            .window_max = std::size_t{1} << 20,
            .small_block = 4,
            .zero_copy_chunk = 5,
            .pipe_size = 4096,
            .direct_unit = kDirectUnit,
            .look_chunk = 7,
            .pipe_read = 16};
#else
    return {.page = 4096,
            .io_block = std::size_t{128} * 1024,
            .least_read = kPipePacket,
            .window_block = std::size_t{1} << 20,
            .window_max = kWindowCapacityLimit,
            .small_block = kPipePacket,
            .zero_copy_chunk = std::size_t{1} << 30,
            .pipe_size = std::size_t{1} << 20,
            .direct_unit = kDirectUnit,
            .look_chunk = std::size_t{1} << 19,
            .pipe_read = std::size_t{1} << 20};
#endif
}

}  // namespace dropline
