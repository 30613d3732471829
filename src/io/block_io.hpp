// Reading and writing whole blocks on file descriptors: retries on EINTR, waits on EAGAIN and
// finishes short writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/pieces.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// The buffer that reads land in: it starts on a page boundary and has a page to spare beyond
// the `block` bytes asked of one read, so that a read can land at any offset into a page.
struct ReadBuffer {
    std::span<char> bytes;
    std::size_t block;

    // The first `block` bytes, for a read whose source has no known page offset.
    std::span<char> plain() const noexcept { return bytes.first(block); }

    // Where the bytes go of a read of a file at `position`, on their way to a destination
    // (`to`) that they reach at offset `to.page` into a page, if known. The kernel copies slowly
    // when the destination lies 1 to 31 bytes past the source's offset into a page, so the read
    // lands as far into a page as its bytes lie in theirs, or half a page further on when the
    // write would otherwise meet that zone. The read is shortened so that the next one starts on
    // a page boundary: of the output when it is a file (a filesystem writes whole pages
    // fastest), else of the input.
    struct Destination {
        std::optional<std::size_t> page;
        bool file = false;
    };
    std::span<char> placed(std::int64_t position, Destination to) const noexcept;

    // Where a read of `length` file bytes (at most `block`) at `position` goes: as far into a
    // page as they lie in theirs.
    std::span<char> placed_for(std::int64_t position, std::size_t length) const noexcept;
};

// What a read brought: a failure, or a count of bytes.
struct ReadResult {
    Failure failure;
    std::size_t count = 0;
};

// Reads at most buffer.size() bytes; the count is 0 only at the end of the input.
ReadResult read_some(SystemCalls& sys, int fd, std::span<char> buffer) noexcept;

// Reads exactly buffer.size() bytes at offset; the count falls short only at the end of the file.
ReadResult read_at(SystemCalls& sys, int fd, std::span<char> buffer, std::int64_t offset) noexcept;

// Writes every byte of data.
Failure write_all(SystemCalls& sys, int fd, std::span<const char> data) noexcept;

// Writes both pieces that a core handed back, in order.
Failure write_all(SystemCalls& sys, int fd, const Pieces& pieces) noexcept;

}  // namespace dropline
