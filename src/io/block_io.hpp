// Reading and writing whole blocks on file descriptors: retries on EINTR, waits on EAGAIN and
// finishes short writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pieces.hpp"
#include "core/placement.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// What a read brought: a failure, or a count of bytes.
struct ReadResult {
    Failure failure;
    std::size_t count = 0;
};

// Reads at most buffer.size() bytes; the count is 0 only at the end of the input. A record of a
// socket of records that does not fit in the buffer is a failure (EMSGSIZE), since the kernel
// would drop the rest of it.
ReadResult read_some(SystemCalls& sys, const Stream& in, std::span<char> buffer) noexcept;

// Reads until `buffer` is full, each part with `read_part(rest)`, which reads into the start of
// the rest of the buffer as read_some() does; the count falls short only where a part brings 0
// bytes, at the end of the input. The one read-until-full loop: a source of its own (the hop's
// socket, peeked at) reads its parts as it does.
template <typename ReadPart>
ReadResult read_full(std::span<char> buffer, ReadPart&& read_part) noexcept {
    std::size_t count = 0;
    while (count < buffer.size()) {
        const ReadResult part = read_part(buffer.subspan(count));
        if (part.failure) {
            return part;
        }
        if (part.count == 0) {
            break;
        }
        count += part.count;
    }
    return {{}, count};
}

// The same with read_some() of `in`.
ReadResult read_full(SystemCalls& sys, const Stream& in, std::span<char> buffer) noexcept;

// Reads exactly buffer.size() bytes at offset; the count falls short only at the end of the file.
ReadResult pread_all(SystemCalls& sys, int fd, std::span<char> buffer,
                     std::int64_t offset) noexcept;

// The same into `want`, a part of `block` that lies as far into a page as `offset` does in the
// file. A direct block is read in whole pages, from the page boundary before `want` to the one
// at or after its end, at the file's matching offsets; the count is of the bytes of `want`.
ReadResult pread_all(SystemCalls& sys, int fd, const ReadBlock& block, std::span<char> want,
                     std::int64_t offset) noexcept;

// Writes every byte of data, as it is: the write loop of every output.
Failure write_all(SystemCalls& sys, int fd, std::span<const char> data) noexcept;

// Writes every byte of data to an output, adding a CR before each LF where the output takes
// CR LF line ends.
Failure write_all_adding_crs(SystemCalls& sys, const Stream& out,
                             std::span<const char> data) noexcept;

// Writes the pieces that a core handed back, in order, in the same way.
Failure write_all_adding_crs(SystemCalls& sys, const Stream& out, Pieces pieces) noexcept;

}  // namespace dropline
