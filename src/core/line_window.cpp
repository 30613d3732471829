// The line window: the cut after each read, over a queue of blocks that are never moved.
#include "core/line_window.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/newlines.hpp"
#include "core/placement.hpp"

namespace dropline {

namespace {

// The most bytes of blocks kept for reuse once their lines are written.
constexpr std::size_t kSpareBytes = std::size_t{16} << 20;

}  // namespace

LineWindow::LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory) noexcept
    : distance_(distance), sizes_(sizes), memory_(memory) {}

LineWindow::~LineWindow() {
    for (std::size_t i = 0; i < passed_ + live_; ++i) {
        free_all({ring_[(first_ + i) % capacity_].raw});
    }
    for (std::size_t i = 0; i < spare_count_; ++i) {
        free_all({spares_[i]});
    }
    free_all({ring_, pieces_, spares_});
}

LineWindow::Block& LineWindow::live(std::size_t i) const noexcept {
    return ring_[(first_ + passed_ + i) % capacity_];
}

// Lines held: one per line start, where a final newline opens no further line.
std::size_t LineWindow::line_count() const noexcept {
    return held_ == 0 ? 0 : newlines_ + (last_is_newline_ ? 0 : 1);
}

// The blocks that the last commit handed back have been written: they become spares for the
// blocks to come, as many as the window holds live and at most kSpareBytes of them, and the
// others are freed.
void LineWindow::recycle_passed() noexcept {
    const std::size_t most =
        std::min(live_, std::max<std::size_t>(1, kSpareBytes / sizes_.window_block));
    for (std::size_t i = 0; i < passed_; ++i) {
        char* raw = ring_[(first_ + i) % capacity_].raw;
        if (spare_count_ < most) {
            spares_[spare_count_++] = raw;
        } else {
            (void)memory_.reallocate(raw, 0);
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
    const std::size_t capacity = std::max<std::size_t>(16, capacity_ * 2);
    void* ring = memory_.reallocate(nullptr, capacity * sizeof(Block));
    void* pieces = memory_.reallocate(nullptr, capacity * sizeof(std::span<const char>));
    void* spares = memory_.reallocate(nullptr, capacity * sizeof(char*));
    if (ring == nullptr || pieces == nullptr || spares == nullptr) {
        free_all({ring, pieces, spares});
        return false;
    }
    for (std::size_t i = 0; i < live_; ++i) {
        static_cast<Block*>(ring)[i] = live(i);
    }
    std::copy_n(spares_, spare_count_, static_cast<char**>(spares));
    free_all({ring_, pieces_, spares_});
    ring_ = static_cast<Block*>(ring);
    pieces_ = static_cast<std::span<const char>*>(pieces);
    spares_ = static_cast<char**>(spares);
    capacity_ = capacity;
    first_ = 0;
    return true;
}

void LineWindow::free_all(std::initializer_list<void*> allocations) const noexcept {
    for (void* allocation : allocations) {
        if (allocation != nullptr) {
            (void)memory_.reallocate(allocation, 0);
        }
    }
}

// Appends a fresh block, its first read placed where the kernel copies into it fast.
bool LineWindow::add_block() noexcept {
    if (live_ == capacity_ && !grow_ring()) {
        return false;
    }
    char* raw = spare_count_ > 0 ? spares_[--spare_count_] : nullptr;
    if (raw == nullptr) {
        // A page for the block to start on one, and one for the placement of its first read.
        raw =
            static_cast<char*>(memory_.reallocate(nullptr, sizes_.window_block + 2 * sizes_.page));
        if (raw == nullptr) {
            return false;
        }
    }
    const std::size_t at =
        ReadPlacement(read_so_far_).next(sizes_.window_block, sizes_.page).offset;
    ring_[(first_ + live_) % capacity_] = {raw, page_start(raw, sizes_.page), at, at, 0};
    ++live_;
    return true;
}

bool LineWindow::make_room(std::size_t least) noexcept {
    recycle_passed();
    room_ = {};
    if (held_ > sizes_.window_max) {
        return false;
    }
    // A read asks for up to a whole block, as much as a pipe of 1 MiB holds, and for at least
    // `least` bytes: a fresh block has at least window_block bytes of room after its first
    // read's placement. The last few KiB of a block are left unused rather than read into
    // alone: a fresh block takes the whole read.
    least = std::min(std::max(least, sizes_.least_read), sizes_.window_block);
    const std::size_t stride = sizes_.window_block + sizes_.page;
    const std::size_t least_room = std::max(least, sizes_.window_block / 32);
    if ((live_ == 0 || stride - live(live_ - 1).end < least_room) && !add_block()) {
        return false;
    }
    Block& newest = live(live_ - 1);
    const std::size_t length =
        ReadPlacement(read_so_far_).next(sizes_.window_block, sizes_.page).length;
    room_ = {newest.bytes + newest.end, std::min(std::max(length, least), stride - newest.end)};
    return true;
}

std::span<char> LineWindow::room() const noexcept {
    return room_;
}

// Lets the caller write `bytes`, which no longer count as held.
void LineWindow::hand_back(std::span<const char> bytes) noexcept {
    pieces_[piece_count_++] = bytes;
    held_ -= bytes.size();
}

Pieces LineWindow::commit(std::size_t count) noexcept {
    room_ = {};
    if (count == 0) {
        return {};
    }
    Block& newest = live(live_ - 1);
    const std::size_t newlines = count_newlines({newest.bytes + newest.end, count});
    newest.newlines += newlines;
    newest.end += count;
    last_is_newline_ = newest.bytes[newest.end - 1] == '\n';
    newlines_ += newlines;
    held_ += count;
    read_so_far_ += count;
    const std::size_t lines = line_count();
    if (lines <= distance_) {
        return {};
    }
    // Every line before the last `distance_` ones goes: up to and including the excess-th
    // newline. The newest block always keeps the last line.
    std::size_t excess = lines - static_cast<std::size_t>(distance_);
    newlines_ -= excess;
    while (excess > 0) {
        Block& oldest = live(0);
        const std::span<const char> bytes{oldest.bytes + oldest.begin, oldest.end - oldest.begin};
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
    return {pieces_, piece_count_};
}

Pieces LineWindow::let_through(std::span<const char> next, std::size_t unseen,
                               std::size_t& through) noexcept {
    recycle_passed();
    room_ = {};
    through = 0;
    if (next.empty()) {
        return {};
    }
    // The last `distance_` lines start after the distance-th newline from the end, not counting
    // a final one. Only the bytes after it are looked at, so a window of a few lines costs
    // nothing per byte passed. When `next` holds fewer, the cut lies in the held bytes or at
    // their end, and the commits that take `next` in find it.
    const std::uint64_t wanted = distance_ + (next.back() == '\n' ? 1 : 0);
    if (wanted > next.size()) {
        return {};
    }
    const std::size_t newline = find_nth_newline_from_end(next, static_cast<std::size_t>(wanted));
    if (newline == kNoNewline) {
        return {};
    }
    through = unseen + newline + 1;
    while (live_ > 0) {
        const Block& oldest = live(0);
        hand_back({oldest.bytes + oldest.begin, oldest.end - oldest.begin});
        ++passed_;
        --live_;
    }
    newlines_ = 0;
    read_so_far_ += through;
    return {pieces_, piece_count_};
}

Pieces LineWindow::finish() noexcept {
    piece_count_ = 0;
    const bool drop_first_line = line_count() == distance_;
    bool dropping = drop_first_line;
    for (std::size_t i = 0; i < live_; ++i) {
        const Block& block = live(i);
        std::span<const char> bytes{block.bytes + block.begin, block.end - block.begin};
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
    return {pieces_, piece_count_};
}

}  // namespace dropline
