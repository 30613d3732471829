// The line window: the cut after each read, and finding room for the next one in the ring.
#include "core/line_window.hpp"

#include <algorithm>
#include <cstring>

#include "core/newlines.hpp"

namespace dropline {

namespace {

// Reads land this far past their source's offset into a page. The kernel copies slowly into a
// destination 1 to 31 bytes past the source's offset, and the writes of what a read brought
// start at line starts just before where the read ended, so neither side may sit on a page's
// first bytes.
constexpr std::size_t kReadSkew = kPageSize / 2;

// A roll moves the held bytes down; it is cheap when it moves at most this fraction of the
// bytes written out since they were last moved.
constexpr std::size_t kCheapRoll = 8;

}  // namespace

LineWindow::LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory) noexcept
    : distance_(distance), sizes_(sizes), memory_(memory), storage_(memory) {}

LineWindow::~LineWindow() {
    if (segments_ != nullptr) {
        (void)memory_.reallocate(segments_, 0);
    }
}

std::size_t LineWindow::held() const noexcept {
    return wrapped_ ? (top_ - begin_) + (end_ - bottom_) : end_ - begin_;
}

// Lines held: one per line start, where a final newline opens no further line.
std::size_t LineWindow::line_count() const noexcept {
    if (held() == 0) {
        return 0;
    }
    return 1 + newlines_ - (bytes()[end_ - 1] == '\n' ? 1U : 0U);
}

// Forgets every held byte: the next read starts the window again.
void LineWindow::clear() noexcept {
    begin_ = end_ = 0;
    wrapped_ = false;
    first_segment_ = segment_count_ = 0;
}

// The first position from `from` on where a read puts the input's next byte kReadSkew bytes
// past its source's offset into a page. A window of a few bytes, as in tests, takes `from`.
std::size_t LineWindow::aligned_start(std::size_t from) const noexcept {
    if (sizes_.io_block < kPageSize) {
        return from;
    }
    const std::size_t wanted = (stream_page_ + kReadSkew) % kPageSize;
    return from + (wanted + kPageSize - from % kPageSize) % kPageSize;
}

// Takes [at, end) as the room for the next read when it holds at least `least` bytes.
bool LineWindow::offer_room(std::size_t at, std::size_t end, std::size_t least) noexcept {
    if (end <= at || end - at < least) {
        return false;
    }
    room_at_ = at;
    room_size_ = std::min(end - at, sizes_.io_block);
    return true;
}

// Finds room of at least `least` bytes where the newest held byte ends, or anywhere in an empty
// window; with `new_run`, also at the bottom while the held bytes are still at the top.
bool LineWindow::find_room(std::size_t least, bool new_run) noexcept {
    if (held() == 0) {
        return offer_room(aligned_start(0), limit_, least) || offer_room(0, limit_, least);
    }
    if (wrapped_) {
        return offer_room(end_, begin_, least);
    }
    if (offer_room(end_, limit_, least)) {
        return true;
    }
    return new_run && (offer_room(aligned_start(0), begin_, least) || offer_room(0, begin_, least));
}

bool LineWindow::roll_is_cheap() const noexcept {
    return !wrapped_ && held() > 0 && held() * kCheapRoll <= begin_;
}

// Moves the held bytes down to the bottom, to where the next read lands well.
void LineWindow::roll() noexcept {
    const std::size_t count = end_ - begin_;
    std::size_t to = aligned_start(count) - count;
    if (to + count + sizes_.io_block > limit_) {
        to = 0;
    }
    if (to >= begin_) {
        return;
    }
    std::memmove(bytes() + to, bytes() + begin_, count);
    shift_segments(first_segment_, segment_count_, begin_, to);
    begin_ = to;
    end_ = to + count;
    hand_back_unused();
}

// After a roll, hands back the top of a large ring that now holds far less than it could, so
// that one long line does not keep its memory for the rest of the run.
void LineWindow::hand_back_unused() noexcept {
    if (limit_ < sizes_.window_step_from) {
        return;
    }
    const std::size_t keep = std::max(sizes_.window_initial, 2 * (end_ + sizes_.io_block));
    if (keep >= limit_ || limit_ - keep < sizes_.window_step) {
        return;
    }
    memory_.release(bytes() + keep, limit_ - keep);
    limit_ = keep;
}

// Index of the first segment of the newer run while wrapped: the older run's lie above begin_.
std::size_t LineWindow::first_newer_segment() const noexcept {
    std::size_t i = first_segment_;
    while (i < segment_count_ && segments_[i].start >= begin_) {
        ++i;
    }
    return i;
}

// The segments [first, last) moved with their bytes from old_start to new_start.
void LineWindow::shift_segments(std::size_t first, std::size_t last, std::size_t old_start,
                                std::size_t new_start) noexcept {
    for (std::size_t i = first; i < last; ++i) {
        segments_[i].start = segments_[i].start - old_start + new_start;
        segments_[i].end = segments_[i].end - old_start + new_start;
    }
}

// Puts all the held bytes in one run from the bottom, so that every byte of the ring past them
// is room. Only a window at its limit needs this.
void LineWindow::make_one_run_at_bottom() noexcept {
    if (held() == 0) {
        clear();
        return;
    }
    if (!wrapped_) {
        if (begin_ > 0) {
            std::memmove(bytes(), bytes() + begin_, end_ - begin_);
            shift_segments(first_segment_, segment_count_, begin_, 0);
            end_ -= begin_;
            begin_ = 0;
        }
        return;
    }
    // The newer run goes to the bottom, then the older one is rotated in front of it.
    const std::size_t older = top_ - begin_;
    const std::size_t newer = end_ - bottom_;
    const std::size_t split = first_newer_segment();
    std::memmove(bytes(), bytes() + bottom_, newer);
    std::rotate(bytes(), bytes() + begin_, bytes() + top_);
    shift_segments(first_segment_, split, begin_, 0);
    shift_segments(split, segment_count_, bottom_, older);
    begin_ = 0;
    end_ = older + newer;
    wrapped_ = false;
}

// Doubles a small ring; a large one grows by a step of at least 1/32 of it, so that it never
// holds much more than the lines it must.
std::size_t LineWindow::next_limit() const noexcept {
    if (limit_ == 0) {
        return sizes_.window_initial;
    }
    if (limit_ < sizes_.window_step_from) {
        return limit_ * 2;
    }
    return limit_ + std::max(sizes_.window_step, limit_ / 32);
}

// Raises the ring's limit to `wanted`, or to the capacity limit if that is less, growing the
// storage when the ring passes it. False when that is no growth or the memory cannot be had.
bool LineWindow::grow_to(std::size_t wanted) noexcept {
    const std::size_t limit = std::min(wanted, sizes_.window_max);
    if (limit <= limit_) {
        return false;
    }
    if (limit > storage_.size() && !storage_.resize(limit, wrapped_ ? top_ : end_)) {
        return false;
    }
    limit_ = limit;
    if (wrapped_) {
        close_gap_after_growth();
    }
    return true;
}

// A wrapped ring grew past its old top: the new room lies after the older run, away from where
// the newer one ends. The smaller move joins them: the newer run up behind the older one, or the
// older run up to the new top.
void LineWindow::close_gap_after_growth() noexcept {
    const std::size_t older = top_ - begin_;
    const std::size_t newer = end_ - bottom_;
    const std::size_t split = first_newer_segment();
    if (newer <= older && top_ + newer <= limit_) {
        std::memmove(bytes() + top_, bytes() + bottom_, newer);
        shift_segments(split, segment_count_, bottom_, top_);
        end_ = top_ + newer;
        wrapped_ = false;
        return;
    }
    const std::size_t new_begin = limit_ - older;
    std::memmove(bytes() + new_begin, bytes() + begin_, older);
    shift_segments(first_segment_, split, begin_, new_begin);
    begin_ = new_begin;
    top_ = limit_;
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
        const std::span<const char> run{bytes() + segment.start, segment.end - segment.start};
        const std::size_t cut = segment.start + find_nth_newline(run, newlines) + 1;
        segment.newlines -= newlines;
        segment.start = cut;
        if (cut == segment.end) {
            ++first_segment_;
        }
        return cut;
    }
}

// Lets go of the held bytes before `cut`, which lies in the older run or, while wrapped, in the
// newer one (whose bytes all lie below begin_), and hands them back.
Pieces LineWindow::take_front(std::size_t cut) noexcept {
    Pieces out;
    if (wrapped_ && cut > begin_) {
        out.first = {bytes() + begin_, cut - begin_};
        begin_ = cut;
        if (cut == top_) {
            wrapped_ = false;
            begin_ = bottom_;
        }
    } else if (wrapped_) {
        out.first = {bytes() + begin_, top_ - begin_};
        out.second = {bytes() + bottom_, cut - bottom_};
        wrapped_ = false;
        begin_ = cut;
    } else {
        out.first = {bytes() + begin_, cut - begin_};
        begin_ = cut;
    }
    if (held() == 0) {
        clear();
    }
    return out;
}

// Reads go where the last one ended while there is room; then a short run of held bytes is
// rolled down, or a long one stays while reads wrap round to the bottom; then the ring grows.
// At its limit the held bytes are gathered at the bottom, and whatever room is left is used,
// so that the run stops only when the held lines fill all the storage there can be.
bool LineWindow::reserve() noexcept {
    if (!reserve_segment()) {
        return false;
    }
    const std::size_t block = sizes_.io_block;
    if (find_room(block, false)) {
        return true;
    }
    if (roll_is_cheap()) {
        roll();
        if (find_room(block, false)) {
            return true;
        }
    }
    if (find_room(block, true)) {
        return true;
    }
    while (grow_to(next_limit())) {
        if (find_room(block, false)) {
            return true;
        }
    }
    make_one_run_at_bottom();
    if (find_room(block, false)) {
        return true;
    }
    (void)grow_to(end_ + block);
    return find_room(1, false);
}

std::span<char> LineWindow::room() noexcept {
    if (bytes() == nullptr) {
        return {};
    }
    return {bytes() + room_at_, room_size_};
}

Pieces LineWindow::commit(std::size_t count) noexcept {
    if (count == 0) {
        return {};
    }
    if (held() == 0) {
        begin_ = end_ = room_at_;
    } else if (room_at_ != end_) {
        // The read went to the bottom: the held bytes above become the older run.
        wrapped_ = true;
        top_ = end_;
        bottom_ = end_ = room_at_;
    }
    room_size_ = 0;
    const std::size_t newlines = count_newlines({bytes() + end_, count});
    note_segment(end_, count, newlines);
    newlines_ += newlines;
    end_ += count;
    stream_page_ = (stream_page_ + count) % kPageSize;
    const std::size_t lines = line_count();
    if (lines <= distance_) {
        return {};
    }
    // Every line before the last `distance_` ones can go: cut after the excess-th newline.
    const std::size_t excess = lines - static_cast<std::size_t>(distance_);
    const std::size_t cut = cut_after(excess);
    newlines_ -= excess;
    return take_front(cut);
}

Pieces LineWindow::finish() noexcept {
    if (held() == 0) {
        return {};
    }
    const std::span<const char> older{bytes() + begin_, (wrapped_ ? top_ : end_) - begin_};
    const std::span<const char> newer =
        wrapped_ ? std::span<const char>{bytes() + bottom_, end_ - bottom_}
                 : std::span<const char>{};
    if (line_count() < distance_) {
        return {older, newer};
    }
    // The window holds exactly `distance_` lines: its first line is the target, and it ends
    // after its newline, or with the held bytes when it is the only line.
    const std::size_t in_older = find_newline(older);
    if (in_older != kNoNewline) {
        return {older.subspan(in_older + 1), newer};
    }
    const std::size_t in_newer = find_newline(newer);
    if (in_newer != kNoNewline) {
        return {newer.subspan(in_newer + 1), {}};
    }
    return {};
}

}  // namespace dropline
