// Reading and writing whole blocks on file descriptors: retries on EINTR, waits on EAGAIN,
// finishes short writes, and moves bytes with the kernel's zero-copy calls where they keep the
// meaning of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "failure.hpp"
#include "system_calls.hpp"

namespace dropline {

// A descriptor with what it was found to be when the run started.
struct Stream {
    int fd;
    FileInfo info;
};

// The part of an input to copy: from `offset` of a regular file, or from where reading of the
// input has reached when empty; `length` bytes, or up to the end of the input when empty.
struct Extent {
    std::optional<std::int64_t> offset;
    std::optional<std::uint64_t> length;
};

// Reads at most buffer.size() bytes; `count` is 0 only at the end of the input.
Failure read_some(SystemCalls& sys, int fd, std::span<char> buffer, std::size_t& count) noexcept;

// Reads exactly buffer.size() bytes at offset; `count` falls short only at the end of the file.
Failure read_at(SystemCalls& sys, int fd, std::span<char> buffer, std::int64_t offset,
                std::size_t& count) noexcept;

// Writes every byte of data.
Failure write_all(SystemCalls& sys, int fd, std::span<const char> data) noexcept;

// Copies `extent` of `in` to `out`, by a zero-copy call where one is safe for the two kinds of
// file and the kernel takes it, and through `scratch` otherwise. An input that ends before a
// given length is a truncated file.
Failure copy_extent(SystemCalls& sys, const Stream& in, const Stream& out, Extent extent,
                    std::span<char> scratch) noexcept;

}  // namespace dropline
