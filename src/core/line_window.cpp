// The line window: the cut after each read, over a queue of blocks that are never moved.
#include "core/line_window.hpp"

#include <algorithm>
#include <utility>

#include "core/check.hpp"
#include "core/newlines.hpp"
#include "core/placement.hpp"

namespace dropline {

LineWindow::LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory) noexcept
    : distance_(distance), sizes_(sizes), memory_(memory) {}

LineWindow::Block& LineWindow::live(std::size_t i) const noexcept {
    return ring_[(first_ + passed_ + i) % capacity_];
}

// Lines held: one per line start, where a final newline opens no further line.
std::size_t LineWindow::line_count() const noexcept {
    return held_ == 0 ? 0 : newlines_ + (last_is_newline_ ? 0 : 1);
}

// The blocks that the last commit handed back have been written: they become spares for the
// blocks to come, as many as the window holds live and at most sizes.spare_bytes of them, and
// the others are freed.
void LineWindow::recycle_passed() noexcept {
    const std::size_t most =
        std::min(live_, std::max<std::size_t>(1, sizes_.spare_bytes / sizes_.window_block));
    for (std::size_t i = 0; i < passed_; ++i) {
        PageBlock storage = std::move(ring_[(first_ + i) % capacity_].storage);
        if (spare_count_ < most) {
            spares_[spare_count_++] = std::move(storage);
        }
    }
    if (capacity_ > 0) {
        first_ = (first_ + passed_) % capacity_;
    }
    passed_ = 0;
    piece_count_ = 0;
}

// Doubles the ring of block entries, and the lists of pieces and spares with it. Only these
// small arrays are copied; the blocks stay where they are.
bool LineWindow::grow_ring() noexcept {
    const std::size_t capacity = std::max(kWindowRingEntries, capacity_ * 2);
    HeapArray<Block> ring(memory_, capacity);
    HeapArray<std::span<const char>> pieces(memory_, capacity);
    HeapArray<PageBlock> spares(memory_, capacity);
    if (!ring || !pieces || !spares) {
        return false;
    }
    for (std::size_t i = 0; i < live_; ++i) {
        ring[i] = std::move(live(i));
    }
    std::move(spares_.data(), spares_.data() + spare_count_, spares.data());
    ring_ = std::move(ring);
    pieces_ = std::move(pieces);
    spares_ = std::move(spares);
    capacity_ = capacity;
    first_ = 0;
    return true;
}

// A block's bytes: window_block, and a page for the placement of its first read. Its PageBlock
// asks one page more, to start on one.
std::size_t LineWindow::block_size() const noexcept {
    return sizes_.window_block + sizes_.page;
}

// Appends a fresh block, its first read placed where the kernel copies into it fast.
bool LineWindow::add_block() noexcept {
    if (live_ == capacity_ && !grow_ring()) {
        return false;
    }
    const bool fresh = spare_count_ == 0;
    PageBlock block = spare_count_ > 0 ? std::move(spares_[--spare_count_])
                                       : PageBlock(memory_, block_size(), sizes_.page);
    if (!block) {
        return false;
    }
    // A fresh block added behind others is filled by reads of up to a whole block, and its
    // pages are faulted in with one call rather than one fault each. A first block may take only
    // a few bytes (a look hands all it holds back), and faults in as it fills; a spare is in.
    if (fresh && live_ > 0) {
        memory_.fault_in(block.data(), sizes_.window_block);
    }
    const std::size_t at =
        ReadPlacement(read_so_far_).next(sizes_.window_block, sizes_.page).offset;
    ring_[(first_ + live_) % capacity_] = {std::move(block), at, at, 0};
    ++live_;
    return true;
}

bool LineWindow::make_room(std::size_t least) noexcept {
    recycle_passed();
    room_ = {};
    if (held_ > sizes_.window_max) {
        check_invariant();
        return false;
    }
    // A read asks for up to a whole block, as much as a pipe of 1 MiB holds, and for at least
    // `least` bytes: a fresh block has at least window_block bytes of room after its first
    // read's placement. The last few KiB of a block are left unused rather than read into
    // alone: a fresh block takes the whole read.
    least = std::min(std::max(least, sizes_.least_read), sizes_.window_block);
    const std::size_t stride = block_size();
    const std::size_t least_room = std::max(least, sizes_.window_block / kWindowTailShare);
    if ((live_ == 0 || stride - live(live_ - 1).end < least_room) && !add_block()) {
        check_invariant();
        return false;
    }
    Block& newest = live(live_ - 1);
    const std::size_t length =
        ReadPlacement(read_so_far_).next(sizes_.window_block, sizes_.page).length;
    room_ = {newest.bytes() + newest.end, std::min(std::max(length, least), stride - newest.end)};
    check_invariant();
    return true;
}

std::span<char> LineWindow::room() const noexcept {
    return room_;
}

// Lets the caller write `bytes`, which no longer count as held.
void LineWindow::hand_back(std::span<const char> bytes) noexcept {
    pieces_[piece_count_++] = bytes;
    held_ -= bytes.size();
#if defined(DROPLINE_CHECKS)
    if (!bytes.empty()) {
        before_held_ = bytes.back();
    }
#endif
}

// Hands back every live block whole: none is held any more.
void LineWindow::hand_back_live() noexcept {
    while (live_ > 0) {
        const Block& oldest = live(0);
        hand_back({oldest.bytes() + oldest.begin, oldest.end - oldest.begin});
        ++passed_;
        --live_;
    }
    newlines_ = 0;
}

Pieces LineWindow::commit(std::size_t count) noexcept {
    room_ = {};
    if (count == 0) {
        check_invariant();
        return {};
    }
    Block& newest = live(live_ - 1);
    const std::size_t newlines = count_newlines({newest.bytes() + newest.end, count});
    newest.newlines += newlines;
    newest.end += count;
    last_is_newline_ = newest.bytes()[newest.end - 1] == '\n';
    newlines_ += newlines;
    held_ += count;
    read_so_far_ += count;
    const std::size_t lines = line_count();
    if (lines <= distance_) {
        check_invariant();
        return {};
    }
    // Every line before the last `distance_` ones goes: up to and including the excess-th
    // newline. The newest block always keeps the last line.
    std::size_t excess = lines - static_cast<std::size_t>(distance_);
    newlines_ -= excess;
    while (excess > 0) {
        Block& oldest = live(0);
        const std::span<const char> bytes{oldest.bytes() + oldest.begin, oldest.end - oldest.begin};
        if (oldest.newlines < excess || (oldest.newlines == excess && bytes.back() == '\n')) {
            excess -= oldest.newlines;
            hand_back(bytes);
            ++passed_;
            --live_;
            continue;
        }
        // The cut is found from whichever end of the block lies nearer, so that the bytes of a
        // block that is mostly handed back are not scanned a second time.
        const std::size_t cut =
            (excess > oldest.newlines / 2
                 ? find_nth_newline_from_end(bytes, oldest.newlines - excess + 1)
                 : find_nth_newline(bytes, excess)) +
            1;
        hand_back(bytes.first(cut));
        oldest.begin += cut;
        oldest.newlines -= excess;
        excess = 0;
    }
    check_invariant();
    return {pieces_.data(), piece_count_};
}

LineWindow::Through LineWindow::let_through(std::span<const char> next,
                                            std::size_t unseen) noexcept {
    recycle_passed();
    room_ = {};
    if (next.empty()) {
        check_invariant();
        return {};
    }
    // The last `distance_` lines start after the distance-th newline from the end, not counting
    // a final one. Only the bytes after it are looked at, so a window of a few lines costs
    // nothing per byte passed. When `next` holds fewer, the cut lies in the held bytes or at
    // their end, and the commits that take `next` in find it.
    const std::uint64_t wanted = distance_ + (next.back() == '\n' ? 1 : 0);
    if (wanted > next.size()) {
        check_invariant();
        return {};
    }
    const std::size_t newline = find_nth_newline_from_end(next, static_cast<std::size_t>(wanted));
    if (newline == kNoNewline) {
        check_invariant();
        return {};
    }
    const std::size_t through = unseen + newline + 1;
    hand_back_live();
    read_so_far_ += through;
#if defined(DROPLINE_CHECKS)
    before_held_ = next[newline];
#endif
    check_invariant();
    return {{pieces_.data(), piece_count_}, through};
}

Pieces LineWindow::hand_over() noexcept {
    recycle_passed();
    room_ = {};
    hand_back_live();
    last_is_newline_ = false;
#if defined(DROPLINE_CHECKS)
    before_held_ = '\n';
#endif
    check_invariant();
    return {pieces_.data(), piece_count_};
}

Pieces LineWindow::finish() noexcept {
    check_invariant();
    piece_count_ = 0;
    const bool drop_first_line = line_count() == distance_;
    bool dropping = drop_first_line;
    for (std::size_t i = 0; i < live_; ++i) {
        const Block& block = live(i);
        std::span<const char> bytes{block.bytes() + block.begin, block.end - block.begin};
        if (dropping) {
            // The window holds exactly `distance_` lines: the first is the target, and it ends
            // after its newline, or with the held bytes when it is the only line.
            if (block.newlines == 0) {
                continue;
            }
            bytes = bytes.subspan(find_newline(bytes) + 1);
            dropping = false;
        }
        hand_back(bytes);
    }
    // What stays behind is the target line, which is never empty, or nothing.
    DROPLINE_CHECK(drop_first_line && distance_ > 0 ? held_ > 0 : held_ == 0,
                   "finish hands back every held byte but those of the target line");
    return {pieces_.data(), piece_count_};
}

// The class comment's invariant, clause by clause. The bytes of the oldest and newest blocks,
// which the calls cut and fill, are counted again; a window of many blocks is walked whole
// only at every power of two of checks, so that a checked run keeps its pace.
#if defined(DROPLINE_CHECKS)
void LineWindow::check_invariant() const noexcept {
    ++checks_made_;
    DROPLINE_CHECK(capacity_ > 0 || passed_ + live_ + spare_count_ == 0,
                   "a window without a ring holds no block");
    DROPLINE_CHECK(capacity_ == 0 || first_ < capacity_, "the ring starts within it");
    DROPLINE_CHECK(
        passed_ + live_ <= capacity_ && piece_count_ <= capacity_ && spare_count_ <= capacity_,
        "the passed and live blocks, the pieces and the spares fit the ring");
    DROPLINE_CHECK(piece_count_ >= passed_, "each passed block was handed back");
    DROPLINE_CHECK(
        spare_count_ <= std::max<std::size_t>(1, sizes_.spare_bytes / sizes_.window_block),
        "the spares hold at most sizes.spare_bytes");
    DROPLINE_CHECK(before_held_ == '\n', "the first held byte starts a line");
    DROPLINE_CHECK(line_count() <= distance_, "the held bytes hold at most `distance` lines");
    DROPLINE_CHECK(held_ == 0 || newlines_ <= held_, "newlines_ counts held bytes");
    const bool walk = live_ <= 64 || (checks_made_ & (checks_made_ - 1)) == 0;
    std::size_t held = 0;
    std::size_t newlines = 0;
    const char* last_byte = nullptr;
    // Unless walking, only the oldest and the newest.
    const std::size_t step = walk ? 1 : live_ - 1;
    for (std::size_t i = 0; i < live_; i += step) {
        const Block& block = live(i);
        DROPLINE_CHECK(block.storage.size() == block_size() &&
                           reinterpret_cast<std::uintptr_t>(block.bytes()) % sizes_.page == 0,
                       "a live block's bytes start on a page boundary");
        DROPLINE_CHECK(block.begin <= block.end && block.end <= block_size(),
                       "a live block's bytes lie within its storage");
        const std::span<const char> bytes{block.bytes() + block.begin, block.end - block.begin};
        if (i == 0 || i + 1 == live_) {
            DROPLINE_CHECK(count_newlines(bytes) == block.newlines,
                           "a live block's newline count is that of its bytes");
        }
        held += bytes.size();
        newlines += block.newlines;
        if (!bytes.empty()) {
            last_byte = &bytes.back();
        }
    }
    if (walk) {
        DROPLINE_CHECK(held == held_, "held_ is the sum of the live blocks' lengths");
        DROPLINE_CHECK(newlines == newlines_, "newlines_ is the sum of the live blocks' newlines");
        DROPLINE_CHECK(last_byte == nullptr || last_is_newline_ == (*last_byte == '\n'),
                       "last_is_newline_ tells whether the newest held byte is a newline");
    }
    if (!room_.empty()) {
        DROPLINE_CHECK(live_ > 0, "the room lies in a live block");
        const Block& newest = live(live_ - 1);
        DROPLINE_CHECK(room_.data() == newest.bytes() + newest.end &&
                           room_.size() <= block_size() - newest.end,
                       "the room lies in the newest block's free tail");
        DROPLINE_CHECK(room_.size() >= std::min(sizes_.least_read, sizes_.window_block),
                       "the room holds at least sizes.least_read");
    }
}
#endif

}  // namespace dropline
