// The one copy engine: a range or the rest of the input to the output, by a zero-copy call
// where that keeps the meaning of a copy, else by read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "io/block_io.hpp"
#include "io/failure.hpp"

namespace dropline {

// The part of an input to copy: from `offset` of a regular file, or from where reading of the
// input has reached when empty; `length` bytes, or up to the end of the input when empty.
struct Extent {
    std::optional<std::int64_t> offset;
    std::optional<std::uint64_t> length;
};

// Where the reads of a copy land in its block: as far into a page as their bytes lie in the
// input, and ending where the output's next write starts on a boundary, as far as the two
// offsets are known (see place_read).
class ReadPlacer {
  public:
    // `read_at`: the input's offset where the caller knows it; else a regular file is asked.
    ReadPlacer(const Streams& streams, std::optional<std::int64_t> read_at) noexcept;

    std::span<char> room(const ReadBlock& block) const noexcept;
    // Bytes read from the input, and written to the output, since.
    void advance(std::size_t read, std::size_t written) noexcept;

    std::optional<std::int64_t> read_at() const noexcept { return read_at_; }
    std::optional<std::size_t> write_at() const noexcept { return write_at_; }

  private:
    std::optional<std::int64_t> read_at_;
    std::optional<std::size_t> write_at_;
    bool to_file_;
};

// True where the input may be looked at without being taken, and then spliced on (see
// PipeLook): a pipe, into an output that needs no CR LF line ends. A socket or terminal is never
// spliced from. (A packet-mode pipe cannot be told from its reading end: PipeLook finds it out.)
bool may_look_through(const Streams& streams) noexcept;

// Copies `extent` of the input to the output, asking at most `chunk` bytes of one zero-copy
// call and going through `scratch` where none is safe or the kernel refuses it. An input that
// ends before a given length is a truncated file, and so is a regular file read to its end that
// has become shorter than it was at the start.
Failure copy_extent(const Streams& streams, Extent extent, const ReadBlock& scratch,
                    std::size_t chunk) noexcept;

// Once the input has been read to its end: a truncated file when it is a regular file that is now
// shorter than it was at the start, cut short while it was being read. Any other input has no
// size to hold it to. (A file of /proc or /sys, whose size says nothing of what it gives, keeps
// that size.)
Failure check_not_shrunk(const Streams& streams) noexcept;

}  // namespace dropline
