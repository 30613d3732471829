// The line window: growth, compaction and the cut after each read.
#include "line_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "newlines.hpp"
#include "platform.hpp"

namespace dropline {

void* system_reallocate(void* block, std::size_t size) noexcept {
    return std::realloc(block, size);
}

LineWindow::LineWindow(std::uint64_t distance, const BufferSizes& sizes,
                       Reallocate reallocate) noexcept
    : distance_(distance), sizes_(sizes), reallocate_(reallocate) {}

LineWindow::~LineWindow() {
    if (storage_ != nullptr) {
        (void)reallocate_(storage_, 0);
    }
}

// Lines held: one per line start, where a final newline opens no further line.
std::size_t LineWindow::line_count() const noexcept {
    if (end_ == begin_) {
        return 0;
    }
    return 1 + newlines_ - (storage_[end_ - 1] == '\n' ? 1U : 0U);
}

// Discards everything before position; the bytes themselves move only in compact().
void LineWindow::drop_front(std::size_t position) noexcept {
    begin_ = position;
    if (begin_ == end_) {
        begin_ = end_ = released_ = 0;
    }
}

void LineWindow::release_discarded() noexcept {
    release_pages(storage_ + released_, begin_ - released_);
    released_ = begin_;
}

// Moves the held bytes to the front. Done only when they are no more than the bytes discarded
// since the last move, so every byte is moved at most once per byte written out.
void LineWindow::compact() noexcept {
    const std::size_t held = end_ - begin_;
    std::memmove(storage_, storage_ + begin_, held);
    begin_ = 0;
    end_ = held;
    released_ = 0;
    if (capacity_ - end_ >= sizes_.release_threshold) {
        release_pages(storage_ + end_, capacity_ - end_);
    }
}

// Doubles the storage, up to the capacity limit.
bool LineWindow::grow() noexcept {
    if (capacity_ >= sizes_.window_max) {
        return false;
    }
    const std::size_t wanted =
        capacity_ == 0 ? sizes_.window_initial : std::min(capacity_, sizes_.window_max / 2) * 2;
    const std::size_t capacity = std::min(std::max(wanted, capacity_ + 1), sizes_.window_max);
    void* storage = reallocate_(storage_, capacity);
    if (storage == nullptr) {
        return false;
    }
    storage_ = static_cast<char*>(storage);
    capacity_ = capacity;
    return true;
}

bool LineWindow::reserve() noexcept {
    // The bytes handed out by the last commit() have been written by now.
    if (begin_ - released_ >= sizes_.release_threshold) {
        release_discarded();
    }
    if (capacity_ - end_ >= sizes_.io_block) {
        return true;
    }
    if (begin_ > 0 && begin_ >= end_ - begin_) {
        compact();
        if (capacity_ - end_ >= sizes_.io_block) {
            return true;
        }
    }
    if (grow()) {
        return true;
    }
    // When the storage cannot grow, whatever room is left still takes a read.
    return capacity_ > end_;
}

std::span<char> LineWindow::room() noexcept {
    if (storage_ == nullptr) {
        return {};
    }
    return {storage_ + end_, std::min(capacity_ - end_, sizes_.io_block)};
}

std::span<const char> LineWindow::commit(std::size_t count) noexcept {
    newlines_ += count_newlines({storage_ + end_, count});
    end_ += count;
    const std::size_t lines = line_count();
    if (lines <= distance_) {
        return {};
    }
    // Every line before the last `distance_` ones can go: cut after the excess-th newline.
    const std::size_t excess = lines - static_cast<std::size_t>(distance_);
    const std::span<const char> held{storage_ + begin_, end_ - begin_};
    const std::size_t cut = find_nth_newline(held, excess) + 1;
    newlines_ -= excess;
    const std::span<const char> out = held.first(cut);
    drop_front(begin_ + cut);
    return out;
}

Pieces LineWindow::finish() noexcept {
    const std::span<const char> held{storage_ + begin_, end_ - begin_};
    if (held.empty() || line_count() < distance_) {
        return {held, {}};
    }
    // The window holds exactly `distance_` lines: its first line is the target.
    const std::size_t newline = find_newline(held);
    if (newline == kNoNewline) {
        return {};
    }
    return {held.subspan(newline + 1), {}};
}

}  // namespace dropline
