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

std::uint64_t LineLedger::cut() const noexcept {
    // The last `distance` lines start after the distance-th newline from the end, not counting
    // a final one.
    const std::uint64_t counted = newlines_ + (last_is_newline_ ? 0 : 1);
    return counted > distance_ ? counted - distance_ : 0;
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

void LineLedger::locate(std::uint64_t nth, std::size_t& at, std::size_t& local) const noexcept {
    std::uint64_t before = 0;
    for (at = 0; at + 1 < count_ && before + chunk(at).newlines < nth; ++at) {
        before += chunk(at).newlines;
    }
    local = static_cast<std::size_t>(nth - before);
}

LineLedger::Target LineLedger::target() const noexcept {
    check_invariant();
    Target target;
    if (held_ == 0 || distance_ == 0) {
        return target;
    }
    // Counted from the end, line 1 is the unfinished last line, where there is one, and ends
    // with the held bytes; every other line ends with a newline.
    std::uint64_t start = 0;  // the newline that the target line follows; 0: the held start
    if (!last_is_newline_ && distance_ == 1) {
        start = newlines_;
        target.end_chunk = count_ - 1;
        target.end_newline = kToTheEnd;
    } else {
        const std::uint64_t after = distance_ - (last_is_newline_ ? 1 : 2);  // newlines after it
        if (newlines_ <= after) {
            return target;
        }
        const std::uint64_t end = newlines_ - after;
        start = end - 1;
        locate(end, target.end_chunk, target.end_newline);
    }
    DROPLINE_CHECK(start > 0 || starts_line_, "the target line starts among the held bytes");
    if (start > 0) {
        locate(start, target.start_chunk, target.start_newline);
    }
    target.found = true;
    return target;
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
