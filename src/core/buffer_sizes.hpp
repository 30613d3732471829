// Every buffer size and alignment of the program, kept in one place: the window's block size, for
// one, is window_block below. A build with DROPLINE_TINY_BUFFERS shrinks each size to a few
// bytes, a tiny page included, so that tests reach every boundary; the alignments that the
// kernel sets stay as they are in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dropline {

struct BufferSizes {
    std::size_t page;             // the unit of read placement: reads land relative to it
    std::size_t io_block;         // the most bytes asked of one read; a multiple of `page`
    std::size_t least_read;       // the least room a read is given (a pipe's whole packet)
    std::size_t window_block;     // the size of each block of the line window
    std::size_t window_max;       // the most bytes of lines that the window holds
    std::size_t spare_bytes;      // the most bytes of the window's blocks kept for reuse once
                                  // their lines are written
    std::size_t small_block;      // the copy block when an io_block cannot be had
    std::size_t zero_copy_chunk;  // bytes asked of one zero-copy call
    std::size_t pipe_size;        // buffer asked of the pipes on either side
    std::size_t direct_unit;      // what a read of a file opened for direct I/O keeps to
    std::size_t look_chunk;       // the most bytes of a pipe input looked at in one step:
                                  // half its pipe, so that the writer fills the other half
    std::size_t peek_chunk;       // the most bytes that a look through the hop copies out at
                                  // once: with the pages they are copied from, well inside a
                                  // core's share of L2
};

// The most bytes of lines that the window holds, as the manual states it: 2^31 - 4096.
inline constexpr std::size_t kWindowCapacityLimit = 2147483648U - 4096U;

// The size of a system page, the unit of the kernel's copies: the page of every build but the
// tiny one, and the alignment of the small block on the stack.
inline constexpr std::size_t kPageSize = 4096;

// PIPE_BUF: a packet-mode pipe hands over at most this many bytes a read, and discards what does
// not fit in the room the read gives it.
inline constexpr std::size_t kPipePacket = 4096;

// The room of a read of an input pipe itself, where no pipe of the run's own stands between
// (io/uncut_reads.hpp), from the bytes that the pipe can hold (`capacity`, as F_GETPIPE_SZ tells
// it; below 0 where it is not known). A pipe holds no more bytes than that, in buffers that each
// hold at most one packet, and a read that meets a packet ends with it: a read with room for all
// the pipe can hold takes every buffer it meets whole, the packet's too, whatever plain bytes
// came before it, so that it never cuts one. A read of less room than the pipe holds may run out
// inside a packet, which the kernel then drops the rest of; no share of the pipe less than all
// of it holds for every mix of plain bytes and packets. The kernel sets the capacity, so every
// build has the same room; where it is not known, none is asked (0).
constexpr std::size_t uncut_read_room(int capacity) noexcept {
    return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

// The largest page of any kernel's pipes (64 KiB, on arm64 and powerpc64): a pipe holds one in
// each of its buffers, whatever their bytes. The hop's send buffer takes two of them.
inline constexpr std::size_t kLargestPipePage = std::size_t{64} * 1024;

// A file opened for direct I/O (O_DIRECT) takes only reads whose length, buffer address and file
// offset are multiples of its device's logical block, which is at most this. The kernel holds
// every build to it, so it is never shrunk.
inline constexpr std::size_t kDirectUnit = 4096;

// The size of the page-cache pages that copy_file_range moves whole when the input's and the
// output's offsets lie alike within them. The kernel's, so it is never shrunk.
inline constexpr std::int64_t kCopyRangeAlignment = std::int64_t{64} * 1024;

// The most bytes that any one buffer on the stack may take; each below is checked against it
// here.
inline constexpr std::size_t kStackBufferLimit = std::size_t{64} * 1024;

// The message of a failure is built on the stack to go out in one write, cut to fit this many
// bytes (program/run.cpp).
inline constexpr std::size_t kMessageBytes = 512;

// The usage line is built on the stack to go out in one write when the program's name leaves it
// within this many bytes (a path of PATH_MAX, 4096 on Linux, and the rest of the line).
inline constexpr std::size_t kUsageLineBytes = 4096 + 64;

// The small block on the stack that stands in for a read block that cannot be had: a packet,
// with a page to start on one and a page for the placement of its first read.
inline constexpr std::size_t kStackBlockBytes = kPipePacket + 2 * kPageSize;

// The bytes at the end of a block that CrLfWriter::encode keeps free for its wide stores, and so
// the least block it is given.
inline constexpr std::size_t kCrLfSlack = 64;

// Sizes fixed when the program is built, since the code that uses them takes no BufferSizes:
// the chunk that locating a newline counts before it looks inside (small enough that the
// per-line memchr calls in one chunk stay cheap), the stack block that CR LF line ends are
// staged in before they are written (at least kCrLfSlack), and the most
// bytes one read of a pipe takes on Windows, where each read costs much: what the caller had no
// room for serves its next reads (io/platform_windows.cpp, whose block is a member of the
// system calls).
#if defined(DROPLINE_TINY_BUFFERS)
inline constexpr std::size_t kLocateChunk = 5;
inline constexpr std::size_t kCrLfStaging = 64;
inline constexpr std::size_t kWindowsPipeRead = 16;
#else
inline constexpr std::size_t kLocateChunk = 4096;
inline constexpr std::size_t kCrLfStaging = std::size_t{64} * 1024;
inline constexpr std::size_t kWindowsPipeRead = std::size_t{1} << 20;
#endif
static_assert(kCrLfStaging >= kCrLfSlack && kCrLfStaging <= kStackBufferLimit);
static_assert(kStackBlockBytes <= kStackBufferLimit && kUsageLineBytes <= kStackBufferLimit &&
              kMessageBytes <= kStackBufferLimit);

// The entries that the line window's first ring of blocks holds, and the line ledger's first
// ring of chunks; each doubles from there.
inline constexpr std::size_t kWindowRingEntries = 16;
inline constexpr std::size_t kLedgerRingEntries = 16;
// The last share of a window block that is left unused rather than read into alone: a read that
// would find less room than this goes into a fresh block.
inline constexpr std::size_t kWindowTailShare = 32;

// The window held in pipes (io/pipe_chain.cpp). A user's pipes past pipe-user-pages-soft get two
// pages each, and sizes are refused them, so the pipes take this share of that limit; and this
// share of the descriptors the process may open, two a pipe. The same in every build: they are
// shares, and the tests set the limits they are shares of.
inline constexpr std::uint64_t kHeldShareOfUserPipes = 4;
inline constexpr std::uint64_t kHeldShareOfDescriptors = 4;
// The stock kernel's pipe-user-pages-soft, 16384 pages of 4 KiB, where the system gives none.
inline constexpr std::uint64_t kStockPipeUserLimit = std::uint64_t{16384} * 4096;
// The text of pipe-user-pages-soft is read on the stack (io/platform_linux.cpp): a number of
// pages, far fewer digits than this.
inline constexpr std::size_t kPipeUserLimitText = 32;
static_assert(kPipeUserLimitText <= kStackBufferLimit);

constexpr BufferSizes default_buffer_sizes() noexcept {
#if defined(DROPLINE_TINY_BUFFERS)
    return {.page = 4,
            .io_block = 8,
            .least_read = 3,
            .window_block = 16,
            .window_max = std::size_t{1} << 20,
            .spare_bytes = 32,
            .small_block = 4,
            .zero_copy_chunk = 5,
            .pipe_size = 4096,
            .direct_unit = kDirectUnit,
            .look_chunk = 64,
            .peek_chunk = 24};
#else
    return {.page = kPageSize,
            .io_block = std::size_t{128} * 1024,
            .least_read = kPipePacket,
            .window_block = std::size_t{1} << 20,
            .window_max = kWindowCapacityLimit,
            .spare_bytes = std::size_t{16} << 20,
            .small_block = kPipePacket,
            .zero_copy_chunk = std::size_t{1} << 30,
            .pipe_size = std::size_t{1} << 20,
            .direct_unit = kDirectUnit,
            .look_chunk = std::size_t{1} << 19,
            .peek_chunk = std::size_t{128} * 1024};
#endif
}

// The relations between the sizes that the code relies on, checked for every build's sizes. A
// test that gives its own sizes keeps to them too.
constexpr BufferSizes kBuiltSizes = default_buffer_sizes();
// A socket of records counted from the end gives each read a whole read block, as counting from
// the start does, and the window gives a read at most one of its blocks (core/line_window.cpp):
// below io_block, records that pass counting from the start would be cut.
static_assert(kBuiltSizes.window_block >= kBuiltSizes.io_block,
              "a block of the window holds a whole read block");
// Reads are placed within pages (core/placement.hpp), and end on one.
static_assert(kBuiltSizes.io_block % kBuiltSizes.page == 0 &&
                  kBuiltSizes.window_block % kBuiltSizes.page == 0,
              "a read block and a block of the window are whole pages");
// A packet-mode pipe's packet goes whole into every read: the read block's, the small block's
// and the window's.
static_assert(kBuiltSizes.least_read <= kBuiltSizes.io_block &&
                  kBuiltSizes.least_read <= kBuiltSizes.small_block &&
                  kBuiltSizes.least_read <= kBuiltSizes.window_block,
              "every read block has room for a whole packet");
// A look takes half the pipe that the run asks for, so that the writer fills the other half.
static_assert(kBuiltSizes.look_chunk <= kBuiltSizes.pipe_size / 2,
              "a look takes at most half of the pipe");
// The manual's limit on the lines held.
static_assert(kBuiltSizes.window_max <= kWindowCapacityLimit,
              "the window holds at most what the manual says");
// Reads of a file opened for direct I/O keep to the kernel's unit.
static_assert(kBuiltSizes.direct_unit == kDirectUnit, "the direct unit is the kernel's");

// The look into an input pipe (io/pipe_look.cpp), whose sizes follow from the run's. They are
// shares of those, or set by the kernel, so every build has the same.
// The least tail that a look sees alone: this many packets, or this share of a look's chunk,
// where that is more.
inline constexpr std::size_t kLookTailPackets = 2;
inline constexpr std::size_t kLookTailShare = 128;
// A look through the hop copies out no more than a look sees.
static_assert(kBuiltSizes.peek_chunk > 0 && kBuiltSizes.peek_chunk <= kBuiltSizes.look_chunk,
              "a look through the hop copies out at most a look");
// The least send buffer of the hop's socket, below which it is not used: two of the largest pipe
// pages, so that a fill never finds a pipe buffer that the socket cannot take. Its size is the
// kernel's to cap (wmem_max), so it is asked a look's chunk, and never less than this, and given
// what the system allows.
inline constexpr std::size_t kHopLeast = 2 * kLargestPipePage;

// The largest block that any strategy hands on whole: a block of the line window, its page for
// the placement of a first read included, which holds a read block (static_assert above).
inline constexpr std::size_t kLargestWrittenBlock = kBuiltSizes.window_block + kBuiltSizes.page;

// The heap block that CR LF line ends are staged in: the largest block's bytes with a CR before
// every one, and the bytes that CrLfWriter::encode keeps free, so that each block read goes out
// in one write. The stack block of kCrLfStaging stands in for it when it cannot be had.
inline constexpr std::size_t kCrLfBlock = 2 * kLargestWrittenBlock + kCrLfSlack;
static_assert(kCrLfBlock > kCrLfStaging);

// The small block on the stack holds the default small block on either page it may start on:
// the run's own, or the direct unit of an input opened for direct I/O. Sizes that a test gives
// are cut to fit where it is carved (removal/removal.cpp).
static_assert(kPageSize % default_buffer_sizes().page == 0 && kPageSize % kDirectUnit == 0);
static_assert(default_buffer_sizes().small_block + 2 * kDirectUnit <= kStackBlockBytes &&
              default_buffer_sizes().small_block + 2 * default_buffer_sizes().page <=
                  kStackBlockBytes);

}  // namespace dropline
