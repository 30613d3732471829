// The core of removal counted from the end: a window that keeps only the last lines seen so
// far and hands back everything before them. It never touches a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "core/page_block.hpp"
#include "core/pieces.hpp"

namespace dropline {

// The window is a ring: the held bytes are one run, or two once reads have wrapped round to the
// bottom of the storage while the older run is still being written out from the top. A short
// run of held bytes is rolled to the bottom instead, so that writes stay whole. The caller reads
// straight into room() and reports the count with commit().
class LineWindow {
  public:
    // distance: the target line counted from the end, 1 being the last line.
    LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory = {}) noexcept;
    ~LineWindow();
    LineWindow(const LineWindow&) = delete;
    LineWindow& operator=(const LineWindow&) = delete;
    LineWindow(LineWindow&&) = delete;
    LineWindow& operator=(LineWindow&&) = delete;

    // Makes room for the next read: where the last one ended, at the bottom of the ring, after
    // rolling the held bytes down, or in grown storage. False when the held bytes fill all the
    // storage there can be: the run must stop.
    [[nodiscard]] bool reserve() noexcept;

    // Where the next read goes; empty until reserve() has succeeded.
    std::span<char> room() noexcept;

    // Takes the count of bytes just read into room(). Returns the bytes now known to lie before
    // the target line; they stay valid until the next reserve().
    Pieces commit(std::size_t count) noexcept;

    // At the end of the input: the held bytes with the target line left out.
    Pieces finish() noexcept;

    std::size_t capacity() const noexcept { return storage_.size(); }

  private:
    // A run of held bytes and the newlines in it, so that finding the cut never rescans bytes
    // read long ago (and long gone from the cache) except inside the one run that holds it.
    struct Segment {
        std::size_t start;
        std::size_t end;
        std::size_t newlines;
    };

    char* bytes() const noexcept { return storage_.data(); }
    std::size_t held() const noexcept;
    std::size_t line_count() const noexcept;
    std::size_t aligned_start(std::size_t from) const noexcept;
    bool offer_room(std::size_t at, std::size_t end, std::size_t least) noexcept;
    bool find_room(std::size_t least, bool new_run) noexcept;
    bool roll_is_cheap() const noexcept;
    void roll() noexcept;
    void hand_back_unused() noexcept;
    void make_one_run_at_bottom() noexcept;
    std::size_t first_newer_segment() const noexcept;
    void shift_segments(std::size_t first, std::size_t last, std::size_t old_start,
                        std::size_t new_start) noexcept;
    std::size_t next_limit() const noexcept;
    [[nodiscard]] bool grow_to(std::size_t wanted) noexcept;
    void close_gap_after_growth() noexcept;
    void note_segment(std::size_t start, std::size_t count, std::size_t newlines) noexcept;
    [[nodiscard]] bool reserve_segment() noexcept;
    std::size_t cut_after(std::size_t newlines) noexcept;
    Pieces take_front(std::size_t cut) noexcept;
    void clear() noexcept;

    std::uint64_t distance_;
    BufferSizes sizes_;
    Memory memory_;
    PageBlock storage_;
    std::size_t limit_ = 0;     // reads stay below this; storage past it has been handed back
    std::size_t begin_ = 0;     // the first held byte: the start of a line
    std::size_t end_ = 0;       // one past the newest held byte
    bool wrapped_ = false;      // the held bytes are [begin_, top_) and then [bottom_, end_)
    std::size_t top_ = 0;       // the end of the older run while wrapped
    std::size_t bottom_ = 0;    // the start of the newer run while wrapped
    std::size_t newlines_ = 0;  // newline bytes held
    std::size_t room_at_ = 0;   // where the next read goes, and how much of it
    std::size_t room_size_ = 0;
    std::size_t stream_page_ = 0;  // the input's offset into a page, as far as it has been read
    Segment* segments_ = nullptr;  // [first_segment_, segment_count_) cover the held bytes
    std::size_t first_segment_ = 0;
    std::size_t segment_count_ = 0;
    std::size_t segment_capacity_ = 0;
};

}  // namespace dropline
