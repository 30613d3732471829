// The line ledger: chunks of held bytes counted in newlines, released whole from the front.
#include "core/line_ledger.hpp"

#include <algorithm>

#include "core/buffer_sizes.hpp"
#include "core/check.hpp"
#include "core/newlines.hpp"

namespace dropline {

LineLedger::LineLedger(std::uint64_t distance, std::size_t chunk_max, Memory memory) noexcept
    : distance_(distance), chunk_max_(std::max<std::size_t>(chunk_max, 1)), memory_(memory) {}

// Doubles the ring of entries; only these small entries are copied.
bool LineLedger::grow() noexcept {
    const std::size_t capacity = std::max<std::size_t>(kLedgerRingEntries, capacity_ * 2);
    HeapArray<Chunk> entries(memory_, capacity);
    if (!entries) {
        return false;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        entries[i] = chunk(i);
    }
    entries_ = std::move(entries);
    capacity_ = capacity;
    first_ = 0;
    return true;
}

bool LineLedger::add(std::span<const char> bytes) noexcept {
    if (bytes.empty()) {
        return true;
    }
    // Room for every new chunk first, so that a failure takes nothing.
    const std::size_t back_room = count_ == 0 ? 0 : chunk_max_ - chunk(count_ - 1).bytes;
    const std::size_t fresh =
        bytes.size() <= back_room ? 0 : (bytes.size() - back_room + chunk_max_ - 1) / chunk_max_;
    while (count_ + fresh > capacity_) {
        if (!grow()) {
            return false;
        }
    }
    while (!bytes.empty()) {
        if (count_ == 0 || chunk(count_ - 1).bytes == chunk_max_) {
            entries_[(first_ + count_) % capacity_] = {};
            ++count_;
        }
        Chunk& back = entries_[(first_ + count_ - 1) % capacity_];
        const std::span<const char> part =
            bytes.first(std::min(bytes.size(), chunk_max_ - back.bytes));
        const std::size_t newlines = count_newlines(part);
        back.bytes += part.size();
        back.newlines += newlines;
        held_ += part.size();
        newlines_ += newlines;
        bytes = bytes.subspan(part.size());
        last_is_newline_ = part.back() == '\n';
    }
    check_invariant();
    return true;
}

std::size_t LineLedger::releasable() const noexcept {
    if (count_ < 2) {
        return 0;
    }
    const Chunk oldest = chunk(0);
    return newlines_ - oldest.newlines > distance_ ? oldest.bytes : 0;
}

void LineLedger::release() noexcept {
    DROPLINE_CHECK(releasable() > 0, "only a chunk before the last lines is released");
    const Chunk oldest = chunk(0);
    held_ -= oldest.bytes;
    newlines_ -= oldest.newlines;
    first_ = (first_ + 1) % capacity_;
    --count_;
    // Whether the chunk ended a line is not known: the target starts after a newline held.
    starts_line_ = false;
    check_invariant();
}

std::uint64_t LineLedger::lines() const noexcept {
    return held_ == 0 ? 0 : newlines_ + (last_is_newline_ ? 0 : 1);
}

std::uint64_t LineLedger::cut() const noexcept {
    // The last `distance` lines start after the distance-th newline from the end, not counting
    // a final one.
    return lines() > distance_ ? lines() - distance_ : 0;
}

void LineLedger::cut_front(std::size_t bytes, std::size_t newlines, bool ends_line) noexcept {
    if (bytes == 0) {
        return;
    }
    DROPLINE_CHECK(count_ > 0 && bytes <= chunk(0).bytes && newlines <= cut() &&
                       (newlines < cut() || ends_line),
                   "only bytes before the last lines are cut, from the oldest chunk");
    Chunk& oldest = entries_[first_];
    oldest.bytes -= bytes;
    oldest.newlines -= newlines;
    held_ -= bytes;
    newlines_ -= newlines;
    if (oldest.bytes == 0) {
        first_ = (first_ + 1) % capacity_;
        --count_;
    }
    starts_line_ = ends_line;
    check_invariant();
}

bool LineLedger::target_is_first() const noexcept {
    check_invariant();
    DROPLINE_CHECK(cut() == 0, "the target is told once the cut is made");
    return distance_ > 0 && lines() == distance_;
}

#if defined(DROPLINE_CHECKS)
// A ledger of many chunks is walked whole only at every power of two of checks, so that a
// checked run keeps its pace.
void LineLedger::check_invariant() const noexcept {
    ++checks_made_;
    if (count_ <= 64 || (checks_made_ & (checks_made_ - 1)) == 0) {
        std::size_t held = 0;
        std::uint64_t newlines = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            const Chunk c = chunk(i);
            DROPLINE_CHECK(c.bytes > 0 && c.bytes <= chunk_max_,
                           "a chunk holds 1 to chunk_max bytes");
            DROPLINE_CHECK(c.newlines <= c.bytes, "a chunk's newlines are among its bytes");
            held += c.bytes;
            newlines += c.newlines;
        }
        DROPLINE_CHECK(held == held_ && newlines == newlines_, "the sums are those of the chunks");
    }
    DROPLINE_CHECK(starts_line_ || cut() > 0,
                   "the held bytes start a line, or hold the newline before the last lines");
}
#endif

}  // namespace dropline
