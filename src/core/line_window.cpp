// The line window: the cut after each read, and rolling and growing the storage for the next.
#include "core/line_window.hpp"

#include <algorithm>
#include <cstring>

#include "core/newlines.hpp"

namespace dropline {

LineWindow::LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory) noexcept
    : distance_(distance), sizes_(sizes), memory_(memory) {}

LineWindow::~LineWindow() {
    for (void* block : {static_cast<void*>(storage_), static_cast<void*>(segments_)}) {
        if (block != nullptr) {
            (void)memory_.reallocate(block, 0);
        }
    }
}

// Lines held: one per line start, where a final newline opens no further line.
std::size_t LineWindow::line_count() const noexcept {
    if (end_ == begin_) {
        return 0;
    }
    return 1 + newlines_ - (storage_[end_ - 1] == '\n' ? 1U : 0U);
}

// Discards everything before position; the bytes themselves move only in roll().
void LineWindow::drop_front(std::size_t position) noexcept {
    begin_ = position;
    if (begin_ == end_) {
        begin_ = end_ = released_ = 0;
        first_segment_ = segment_count_ = 0;
    }
}

// The bytes handed out by the last commit() have been written by now. A small window is left
// alone: handing its pages back would only cost page faults when they are reused.
void LineWindow::release_written_pages() noexcept {
    if (capacity_ >= sizes_.release_from && begin_ - released_ >= sizes_.release_threshold) {
        memory_.release(storage_ + released_, begin_ - released_);
        released_ = begin_;
    }
}

bool LineWindow::room_for_a_read() const noexcept {
    return capacity_ - end_ >= sizes_.io_block;
}

// A roll is paid for when it moves no more bytes than were written out since the last one, so
// that every byte moves at most once per byte written.
bool LineWindow::roll_is_paid_for() const noexcept {
    return begin_ > 0 && begin_ >= end_ - begin_;
}

// Moves the held bytes to the front of the storage.
void LineWindow::roll() noexcept {
    const std::size_t held = end_ - begin_;
    std::memmove(storage_, storage_ + begin_, held);
    for (std::size_t i = first_segment_; i < segment_count_; ++i) {
        segments_[i].start -= begin_;
        segments_[i].end -= begin_;
    }
    begin_ = 0;
    end_ = held;
    released_ = 0;
    if (capacity_ >= sizes_.release_from && capacity_ - end_ >= sizes_.release_threshold) {
        memory_.release(storage_ + end_, capacity_ - end_);
    }
}

// Grows the storage to `wanted` bytes, or to the capacity limit if that is less. False when
// that is no growth or the memory cannot be had.
bool LineWindow::grow_to(std::size_t wanted) noexcept {
    const std::size_t capacity = std::min(wanted, sizes_.window_max);
    if (capacity <= capacity_) {
        return false;
    }
    void* storage = memory_.reallocate(storage_, capacity);
    if (storage == nullptr) {
        return false;
    }
    storage_ = static_cast<char*>(storage);
    capacity_ = capacity;
    return true;
}

// Makes sure that one more segment fits, dropping the ones already passed first.
bool LineWindow::reserve_segment() noexcept {
    if (first_segment_ > 0 && first_segment_ >= segment_count_ / 2) {
        std::memmove(segments_, segments_ + first_segment_,
                     (segment_count_ - first_segment_) * sizeof(Segment));
        segment_count_ -= first_segment_;
        first_segment_ = 0;
    }
    if (segment_count_ < segment_capacity_) {
        return true;
    }
    const std::size_t capacity = std::max<std::size_t>(16, segment_capacity_ * 2);
    void* segments = memory_.reallocate(segments_, capacity * sizeof(Segment));
    if (segments == nullptr) {
        return false;
    }
    segments_ = static_cast<Segment*>(segments);
    segment_capacity_ = capacity;
    return true;
}

// Records newly read bytes, joining them to the last segment while it is short.
void LineWindow::note_segment(std::size_t start, std::size_t count, std::size_t newlines) noexcept {
    if (segment_count_ > first_segment_) {
        Segment& last = segments_[segment_count_ - 1];
        if (last.end == start && last.end - last.start < sizes_.count_segment) {
            last.end += count;
            last.newlines += newlines;
            return;
        }
    }
    segments_[segment_count_++] = {start, start + count, newlines};
}

// Returns the offset just past the nth held newline, and forgets the segments before it.
std::size_t LineWindow::cut_after(std::size_t newlines) noexcept {
    for (;;) {
        Segment& segment = segments_[first_segment_];
        if (segment.newlines < newlines) {
            newlines -= segment.newlines;
            ++first_segment_;
            continue;
        }
        const std::span<const char> bytes{storage_ + segment.start, segment.end - segment.start};
        const std::size_t cut = segment.start + find_nth_newline(bytes, newlines) + 1;
        segment.newlines -= newlines;
        segment.start = cut;
        if (cut == segment.end) {
            ++first_segment_;
        }
        return cut;
    }
}

// Rolls before it grows: a roll that is paid for comes first, then a doubling. When no doubling
// can be had, the held lines are rolled to the front anyway and the least growth that takes one
// more read is asked for. The run stops only when the held lines fill all the storage there is.
bool LineWindow::reserve() noexcept {
    if (!reserve_segment()) {
        return false;
    }
    release_written_pages();
    if (room_for_a_read()) {
        return true;
    }
    if (roll_is_paid_for()) {
        roll();
        if (room_for_a_read()) {
            return true;
        }
    }
    if (grow_to(capacity_ == 0 ? sizes_.window_initial : capacity_ * 2)) {
        return true;
    }
    if (begin_ > 0) {
        roll();
        if (room_for_a_read()) {
            return true;
        }
    }
    return grow_to(end_ + sizes_.io_block) || capacity_ > end_;
}

std::span<char> LineWindow::room() noexcept {
    if (storage_ == nullptr) {
        return {};
    }
    return {storage_ + end_, std::min(capacity_ - end_, sizes_.io_block)};
}

std::span<const char> LineWindow::commit(std::size_t count) noexcept {
    if (count == 0) {
        return {};
    }
    const std::size_t newlines = count_newlines({storage_ + end_, count});
    note_segment(end_, count, newlines);
    newlines_ += newlines;
    end_ += count;
    const std::size_t lines = line_count();
    if (lines <= distance_) {
        return {};
    }
    // Every line before the last `distance_` ones can go: cut after the excess-th newline.
    const std::size_t excess = lines - static_cast<std::size_t>(distance_);
    const std::size_t start = begin_;
    const std::size_t cut = cut_after(excess);
    newlines_ -= excess;
    drop_front(cut);
    return {storage_ + start, cut - start};
}

std::span<const char> LineWindow::finish() noexcept {
    const std::span<const char> held{storage_ + begin_, end_ - begin_};
    if (held.empty() || line_count() < distance_) {
        return held;
    }
    // The window holds exactly `distance_` lines: its first line is the target, and it ends
    // after its newline, or with the held bytes when it is the only line.
    const std::size_t newline = find_newline(held);
    const std::size_t target_end = newline == kNoNewline ? held.size() : newline + 1;
    return held.subspan(target_end);
}

}  // namespace dropline
