// Where a read lands in a buffer that starts on a page boundary, and how long it may be. The
// kernel copies several times slower into a destination 1 to 31 bytes past its source's offset
// into a page (2.7 times on AMD family 25; family 26 shows no penalty at any offset).
#pragma once

#include <cstddef>
#include <optional>

namespace dropline {

struct Placement {
    std::size_t offset;  // from the buffer's start, less than a page
    std::size_t length;  // at most `block`
};

// A read of bytes that lie `source` bytes into a page (a file's offset, or a stream's count of
// bytes so far), on their way to a destination that they reach `destination` bytes into a page,
// where known. The read lands as far into a page as its bytes lie in theirs, or half a page on
// when the write would otherwise meet the slow copy. It ends where the next write starts on a
// boundary of `block` in the destination when that is a file, else where the next read starts
// on a page boundary of the source. The buffer holds `block` bytes and a page to spare, and
// `block` is a multiple of `page`.
constexpr Placement place_read(std::size_t source, std::optional<std::size_t> destination,
                               bool destination_is_file, std::size_t block,
                               std::size_t page) noexcept {
    // The slow zone, scaled with the page: 1 to 31 bytes of 4096.
    const std::size_t slow_zone = page / 128 > 1 ? page / 128 : 2;
    std::size_t offset = source % page;
    if (destination) {
        const std::size_t ahead = (*destination % page + page - offset) % page;
        if (ahead >= 1 && ahead < slow_zone) {
            offset = (offset + page / 2) % page;
        }
    }
    // A file takes writes fastest that start on boundaries of the write size (1.3 times on ext4
    // with large folios), so reads end where the next write starts on one.
    if (destination_is_file && destination) {
        return {offset, block - *destination % block};
    }
    return {offset, block - source % page};
}

}  // namespace dropline
