// The core of removal counted from the end: a window that keeps only the last lines seen so
// far and hands back everything before them. It never touches a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "core/pieces.hpp"

namespace dropline {

// The held bytes lie in a queue of blocks of one size, oldest first. A read goes into the free
// tail of the newest block, or into a fresh one; the blocks before the last lines are handed
// back whole and recycled. No held byte is ever moved, and nothing is copied to grow.
//
// After each commit():
// - the live blocks, ring_[first_ + passed_ ...] for live_ of them, hold the held bytes in input
//   order, each as [begin, end) of its storage; only the newest is read into again;
// - the first held byte starts a line, and the held bytes hold at most `distance` lines, the
//   last of which may be unfinished;
// - held_ and newlines_ are the sums of the live blocks' lengths and newline counts;
// - the passed_ blocks before them were handed back by that commit, and are recycled by the
//   next make_room(), kept as spares while there are fewer than live blocks and at most
//   sizes.spare_bytes of them.
// The caller reads straight into room() and reports the count with commit(). After a
// make_room() that succeeds, room() is the free tail of the newest block, at least
// sizes.least_read long. Builds with checks (core/check.hpp) verify all of this after each call;
// past 64 live blocks, the blocks are walked whole only at every power of two of checks, and
// otherwise the oldest and the newest alone.
class LineWindow {
  public:
    // distance: the target line counted from the end, 1 being the last line.
    LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory = {}) noexcept;
    ~LineWindow() = default;
    LineWindow(const LineWindow&) = delete;
    LineWindow& operator=(const LineWindow&) = delete;
    LineWindow(LineWindow&&) = delete;
    LineWindow& operator=(LineWindow&&) = delete;

    // Makes room for the next read of at least `least` bytes, and never less than
    // sizes.least_read, up to a whole block. False when the held lines pass sizes.window_max
    // bytes or a block cannot be had: the run must stop.
    [[nodiscard]] bool make_room(std::size_t least = 0) noexcept;

    // Where the next read goes; empty until make_room() has succeeded.
    std::span<char> room() const noexcept;

    // Takes the count of bytes just read into room(). Returns the bytes now known to lie before
    // the target line; they stay valid until the next make_room().
    Pieces commit(std::size_t count) noexcept;

    // What let_through() lets through: `count` leading bytes of those looked at, and the held
    // bytes, which lie before them.
    struct Through {
        Pieces held;
        std::size_t count = 0;
    };

    // For bytes that follow the held ones in the input but have only been looked at, not taken
    // in: the count of their leading bytes that lie before the last `distance` lines, which the
    // caller passes on without holding them. When that is above 0, every held byte lies before
    // them too, and is handed back (valid until the next make_room()); when it is 0, nothing is.
    // The caller then takes the rest of `next` in, with make_room(), room() and commit(), which
    // hand back nothing more. `next` may be only the end of what follows, after `unseen` bytes
    // that were not looked at: the count then includes them, and is 0 when the cut is not among
    // the bytes seen.
    Through let_through(std::span<const char> next, std::size_t unseen) noexcept;

    // Hands back every held byte (valid until the next make_room()), for the caller to hold
    // elsewhere; the window then starts over, as at the start of the input.
    Pieces hand_over() noexcept;

    // At the end of the input: the held bytes with the target line left out.
    Pieces finish() noexcept;

    std::size_t held() const noexcept { return held_; }

  private:
    struct Block {
        PageBlock storage;  // block_size() bytes from a page boundary
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t newlines = 0;

        char* bytes() const noexcept { return storage.data(); }
    };

    Block& live(std::size_t i) const noexcept;
    std::size_t line_count() const noexcept;
    void recycle_passed() noexcept;
    [[nodiscard]] bool add_block() noexcept;
    [[nodiscard]] bool grow_ring() noexcept;
    void hand_back(std::span<const char> bytes) noexcept;
    void hand_back_live() noexcept;
    std::size_t block_size() const noexcept;
#if defined(DROPLINE_CHECKS)
    void check_invariant() const noexcept;
#else
    void check_invariant() const noexcept {}
#endif

    std::uint64_t distance_;
    BufferSizes sizes_;
    Memory memory_;
    // The window owns its blocks through these three arrays, each of capacity_ entries: a block is
    // in the ring, passed or live, or among the spares, and nowhere else.
    HeapArray<Block> ring_;                    // used circularly from first_
    HeapArray<std::span<const char>> pieces_;  // what a commit hands back
    HeapArray<PageBlock> spares_;              // blocks kept for reuse, the first spare_count_
    std::size_t capacity_ = 0;
    std::size_t first_ = 0;
    std::size_t passed_ = 0;
    std::size_t live_ = 0;
    std::size_t piece_count_ = 0;
    std::size_t spare_count_ = 0;
    std::size_t held_ = 0;
    std::size_t newlines_ = 0;
    bool last_is_newline_ = false;  // the newest held byte is a newline
    std::size_t read_so_far_ = 0;   // bytes of the input committed, for read placement
    std::span<char> room_;
#if defined(DROPLINE_CHECKS)
    char before_held_ = '\n';              // the last byte that left the window, or a newline
    mutable std::size_t checks_made_ = 0;  // for walking a window of many blocks now and then
#endif
};

}  // namespace dropline
