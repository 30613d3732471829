// The core of removal counted from the end: a window that keeps only the last lines seen so
// far and hands back everything before them. It never touches a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"

namespace dropline {

// The caller reads straight into room() and reports the count with commit().
class LineWindow {
  public:
    // distance: the target line counted from the end, 1 being the last line.
    LineWindow(std::uint64_t distance, const BufferSizes& sizes, Memory memory = {}) noexcept;
    ~LineWindow();
    LineWindow(const LineWindow&) = delete;
    LineWindow& operator=(const LineWindow&) = delete;
    LineWindow(LineWindow&&) = delete;
    LineWindow& operator=(LineWindow&&) = delete;

    // Makes room for the next read, rolling the held bytes to the front or growing the storage.
    // False when the storage cannot grow any further: the run must stop.
    [[nodiscard]] bool reserve() noexcept;

    // Where the next read goes; empty until reserve() has succeeded.
    std::span<char> room() noexcept;

    // Takes the count of bytes just read into room(). Returns the bytes now known to lie before
    // the target line; they stay valid until the next reserve().
    std::span<const char> commit(std::size_t count) noexcept;

    // At the end of the input: the held bytes with the target line left out.
    std::span<const char> finish() noexcept;

    std::size_t capacity() const noexcept { return capacity_; }

  private:
    // A run of held bytes and the newlines in it, so that finding the cut never rescans bytes
    // read long ago (and long gone from the cache) except inside the one run that holds it.
    struct Segment {
        std::size_t start;
        std::size_t end;
        std::size_t newlines;
    };

    std::size_t line_count() const noexcept;
    void note_segment(std::size_t start, std::size_t count, std::size_t newlines) noexcept;
    [[nodiscard]] bool reserve_segment() noexcept;
    std::size_t cut_after(std::size_t newlines) noexcept;
    void drop_front(std::size_t position) noexcept;
    void release_written_pages() noexcept;
    bool room_for_a_read() const noexcept;
    bool roll_is_paid_for() const noexcept;
    void roll() noexcept;
    [[nodiscard]] bool grow_to(std::size_t wanted) noexcept;

    std::uint64_t distance_;
    BufferSizes sizes_;
    Memory memory_;
    char* storage_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;        // the window's first byte: the start of a line
    std::size_t end_ = 0;          // one past the last byte held
    std::size_t newlines_ = 0;     // newline bytes in [begin_, end_)
    std::size_t released_ = 0;     // storage before this offset was handed back to the system
    Segment* segments_ = nullptr;  // [first_segment_, segment_count_) cover [begin_, end_)
    std::size_t first_segment_ = 0;
    std::size_t segment_count_ = 0;
    std::size_t segment_capacity_ = 0;
};

}  // namespace dropline
