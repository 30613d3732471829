// Where reads land in a block that starts on a page boundary, and how long they may be: one
// read's placement, and a run of reads from one source to one destination as it goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dropline {

struct Placement {
    std::size_t offset;  // from the buffer's start, less than a page
    std::size_t length;  // at most `block`
};

// Where the bytes of a read are written: `offset` bytes into a page of a pipe, whose writes
// each start a fresh page, or at the offset `offset` of a file when `is_file`.
struct Destination {
    std::uint64_t offset;
    bool is_file;
};

// A read of bytes that lie `source` bytes into a page (a file's offset, or a stream's count of
// bytes so far), on their way to `destination`, where known. The read lands as far into a page
// as its bytes lie in theirs, or half a page on when the write would otherwise meet the slow
// copy. It ends where the next write starts on a boundary of `block` in the destination when
// that is a file, else where the next read starts on a page boundary of the source. The buffer
// holds `block` bytes and a page to spare, and `block` is a multiple of `page`.
constexpr Placement place_read(std::uint64_t source, std::optional<Destination> destination,
                               std::size_t block, std::size_t page) noexcept {
    // The kernel copies slower into a destination 1 to 31 bytes of 4096 past its source's offset
    // into a page, on some CPUs (docs/performance.md, "The code's measured choices"); the slow
    // zone scales with the page.
    const std::size_t slow_zone = page / 128 > 1 ? page / 128 : 2;
    std::size_t offset = static_cast<std::size_t>(source % page);
    if (destination) {
        const std::size_t ahead =
            (static_cast<std::size_t>(destination->offset % page) + page - offset) % page;
        if (ahead >= 1 && ahead < slow_zone) {
            offset = (offset + page / 2) % page;
        }
        // A file takes writes fastest that start on boundaries of the write size, so reads end
        // where the next write starts on one (docs/performance.md, "The code's measured choices").
        if (destination->is_file) {
            return {offset, block - static_cast<std::size_t>(destination->offset % block)};
        }
    }
    return {offset, block - static_cast<std::size_t>(source % page)};
}

// The block that reads land in: it starts on a page boundary and has a page to spare beyond the
// `read_size` bytes asked of one read, so that a read can land at any offset into a page.
struct ReadBlock {
    std::span<char> bytes;
    std::size_t read_size;  // a multiple of `page`, and at least one
    std::size_t page;
    // For a file opened for direct I/O: the page is the unit that its reads keep to.
    bool direct = false;
};

// A run of reads from one source to one destination, placed by place_read as far as the
// source's position and the destination are known.
class ReadPlacement {
  public:
    constexpr explicit ReadPlacement(std::optional<std::uint64_t> source,
                                     std::optional<Destination> destination = {}) noexcept
        : source_(source), destination_(destination) {}

    // The next read into a buffer of `block` bytes and a page to spare; without a known source,
    // the whole block from its start.
    constexpr Placement next(std::size_t block, std::size_t page) const noexcept {
        return source_ ? place_read(*source_, destination_, block, page) : Placement{0, block};
    }

    // The room of the next read in `block`. A direct read is placed as for an unknown
    // destination: it lands as far into a page as its bytes lie in the file and ends on a page
    // boundary of the file, whatever the output's boundaries.
    constexpr std::span<char> room(const ReadBlock& block) const noexcept {
        if (!source_) {
            return block.bytes.first(block.read_size);
        }
        const Placement at = block.direct
                                 ? place_read(*source_, std::nullopt, block.read_size, block.page)
                                 : place_read(*source_, destination_, block.read_size, block.page);
        return block.bytes.subspan(at.offset, at.length);
    }

    // The room in `block` of a read back from the source's position, to `start` at the
    // furthest: it starts at `start` where that lies within block.read_size bytes back, else at
    // the first page boundary of the source within them, and lands as far into a page as its
    // bytes lie in theirs. The source's position is known and past `start`.
    constexpr std::span<char> room_before(const ReadBlock& block,
                                          std::uint64_t start) const noexcept {
        const std::uint64_t end = *source_;
        std::uint64_t from = start;
        if (end - start > block.read_size) {
            // Less than a page past end - read_size, and a read is at least a page: before `end`.
            from = (end - block.read_size + block.page - 1) / block.page * block.page;
        }
        return block.bytes.subspan(static_cast<std::size_t>(from % block.page),
                                   static_cast<std::size_t>(end - from));
    }

    // Bytes read from the source, and written to the destination, since. A write to a pipe
    // starts a fresh page, so its offset into one stays.
    constexpr void advance(std::size_t read, std::size_t written) noexcept {
        if (source_) {
            *source_ += read;
        }
        if (destination_ && destination_->is_file) {
            destination_->offset += written;
        }
    }

    constexpr std::optional<std::uint64_t> source() const noexcept { return source_; }
    constexpr std::optional<Destination> destination() const noexcept { return destination_; }

  private:
    std::optional<std::uint64_t> source_;
    std::optional<Destination> destination_;
};

}  // namespace dropline
