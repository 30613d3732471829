// Reading and writing whole blocks on file descriptors: retries on EINTR, waits on EAGAIN and
// finishes short writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/pieces.hpp"
#include "core/placement.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// The block that reads land in: it starts on a page boundary and has a page to spare beyond the
// `block` bytes asked of one read, so that a read can land at any offset into a page.
struct ReadBlock {
    std::span<char> bytes;
    std::size_t block;
    std::size_t page;
    // For a file opened for direct I/O: the page is the unit that its reads keep to, and `block`
    // a multiple of it.
    bool direct = false;

    // The first `block` bytes, for a read whose source has no known page offset.
    std::span<char> plain() const noexcept { return bytes.first(block); }

    // Where the bytes of a read of a file at `position` go, on their way to a destination that
    // they reach `destination` bytes into a page, if known (see place_read). A direct read is
    // placed as for an unknown destination: it lands as far into a page as its bytes lie in the
    // file and ends on a page boundary of the file, whatever the output's boundaries.
    std::span<char> placed(std::int64_t position, std::optional<std::size_t> destination,
                           bool destination_is_file) const noexcept {
        const Placement at = direct ? place_read(static_cast<std::size_t>(position), std::nullopt,
                                                 false, block, page)
                                    : place_read(static_cast<std::size_t>(position), destination,
                                                 destination_is_file, block, page);
        return bytes.subspan(at.offset, at.length);
    }
};

// What a read brought: a failure, or a count of bytes.
struct ReadResult {
    Failure failure;
    std::size_t count = 0;
};

// Reads at most buffer.size() bytes; the count is 0 only at the end of the input. A record of a
// socket of records that does not fit in the buffer is a failure (EMSGSIZE), since the kernel
// would drop the rest of it.
ReadResult read_some(SystemCalls& sys, const Stream& in, std::span<char> buffer) noexcept;

// Reads exactly buffer.size() bytes at offset; the count falls short only at the end of the file.
ReadResult read_at(SystemCalls& sys, int fd, std::span<char> buffer, std::int64_t offset) noexcept;

// The same into `want`, a part of `block` that lies as far into a page as `offset` does in the
// file. A direct block is read in whole pages, from the page boundary before `want` to the one
// at or after its end, at the file's matching offsets; the count is of the bytes of `want`.
ReadResult read_at(SystemCalls& sys, int fd, const ReadBlock& block, std::span<char> want,
                   std::int64_t offset) noexcept;

// Writes every byte of data.
Failure write_all(SystemCalls& sys, int fd, std::span<const char> data) noexcept;

// Writes every byte of data to an output, with CR LF line ends where it takes them.
Failure write_all(SystemCalls& sys, const Stream& out, std::span<const char> data) noexcept;

// Writes the pieces that a core handed back, in order.
Failure write_all(SystemCalls& sys, const Stream& out, Pieces pieces) noexcept;

}  // namespace dropline
