// Reading and writing whole blocks on file descriptors: retries on EINTR, waits on EAGAIN and
// finishes short writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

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

}  // namespace dropline
