// The account of lines held outside the program's memory: chunks of bytes in input order, each
// with its count of newlines, telling which leading chunks lie before the last lines and, at the
// end, whether the target line is the first held. It never touches a byte it is not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/memory.hpp"

namespace dropline {

// After each call:
// - the chunks, entries_[first_ ...] for count_ of them, account for the held bytes in input
//   order, each of 1 to chunk_max bytes; held_ and newlines_ are their sums;
// - the held bytes start a line, or hold the newline after which the last `distance` lines
//   start (cut() > 0): the target line, wherever the input ends, starts among them;
// - last_is_newline_ tells whether the newest held byte is a newline.
// Builds with checks (core/check.hpp) verify this after each call; past 64 chunks, the chunks
// are walked whole only at every power of two of checks.
class LineLedger {
  public:
    struct Chunk {
        std::size_t bytes = 0;
        std::size_t newlines = 0;
    };

    // distance: the target line counted from the end, 1 being the last line; chunk_max: the most
    // bytes of a chunk, which the caller can hold in memory at once.
    LineLedger(std::uint64_t distance, std::size_t chunk_max, Memory memory = {}) noexcept;

    // Accounts for `bytes`, which follow the held ones; they join the newest chunk while it has
    // room. False where the account cannot grow: nothing of them is taken then.
    [[nodiscard]] bool add(std::span<const char> bytes) noexcept;

    // The oldest chunk's bytes where the chunks after it hold the last lines and the newline
    // before them, so that the caller may send it on; 0 where it may not.
    std::size_t releasable() const noexcept;
    // The oldest chunk has been sent on.
    void release() noexcept;

    // The newline, counted from 1 at the held start, through which the held bytes lie before
    // the last lines as the input stands; 0 where none does. Once no chunk is releasable, it
    // lies in the oldest chunk.
    std::uint64_t cut() const noexcept;
    // The first `bytes` held, of the oldest chunk, with `newlines` newlines, none past cut(),
    // have been sent on; `ends_line`: the last of them is a newline.
    void cut_front(std::size_t bytes, std::size_t newlines, bool ends_line) noexcept;

    // At the end of the input, once the cut is made (cut() is 0): the held bytes then hold at
    // most the last `distance` lines, and the first of them is the target where they hold
    // exactly that many, as the window in memory finds it.
    bool target_is_first() const noexcept;

    std::size_t count() const noexcept { return count_; }
    // The i-th chunk held, 0 being the oldest.
    Chunk chunk(std::size_t i) const noexcept { return entries_[(first_ + i) % capacity_]; }
    std::size_t held() const noexcept { return held_; }

  private:
    [[nodiscard]] bool grow() noexcept;
    // The lines held: one per line start, where a final newline opens no further line.
    std::uint64_t lines() const noexcept;
#if defined(DROPLINE_CHECKS)
    void check_invariant() const noexcept;
#else
    void check_invariant() const noexcept {}
#endif

    std::uint64_t distance_;
    std::size_t chunk_max_;
    Memory memory_;
    HeapArray<Chunk> entries_;  // used circularly from first_
    std::size_t capacity_ = 0;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::size_t held_ = 0;
    std::uint64_t newlines_ = 0;
    bool last_is_newline_ = false;
    bool starts_line_ = true;  // the first held byte starts a line
#if defined(DROPLINE_CHECKS)
    mutable std::size_t checks_made_ = 0;  // for walking a ledger of many chunks now and then
#endif
};

}  // namespace dropline
