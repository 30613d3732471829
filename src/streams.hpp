// Reading and writing whole blocks on file descriptors: retries on EINTR, waits on EAGAIN,
// finishes short writes, and moves bytes with the kernel's zero-copy calls where it allows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "failure.hpp"
#include "system_calls.hpp"

namespace dropline {

// Reads at most buffer.size() bytes; `count` is 0 only at the end of the input.
Failure read_some(SystemCalls& sys, int fd, std::span<char> buffer, std::size_t& count) noexcept;

// Reads exactly buffer.size() bytes at offset; `count` falls short only at the end of the file.
Failure read_at(SystemCalls& sys, int fd, std::span<char> buffer, std::int64_t offset,
                std::size_t& count) noexcept;

// Writes every byte of data.
Failure write_all(SystemCalls& sys, int fd, std::span<const char> data) noexcept;

// Copies the rest of `in` to `out`, by zero-copy calls where the kernel takes them and through
// `scratch` where it refuses them.
Failure copy_rest(SystemCalls& sys, int in, int out, std::span<char> scratch) noexcept;

// Copies `length` bytes of the file `in` from `offset` on to `out`, the same way; stops early
// if the file ends first. The file offset of `in` is not used.
Failure copy_range(SystemCalls& sys, int in, std::int64_t offset, std::uint64_t length, int out,
                   std::span<char> scratch) noexcept;

}  // namespace dropline
