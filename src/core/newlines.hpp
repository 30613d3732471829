// Fast counting and locating of newline bytes in a block.
#pragma once

#include <cstddef>
#include <span>

namespace dropline {

inline constexpr std::size_t kNoNewline = static_cast<std::size_t>(-1);

// Number of newline bytes in the block.
std::size_t count_newlines(std::span<const char> block) noexcept;

// Offset of the nth newline of the block, counting from 1 at its start; kNoNewline if fewer.
std::size_t find_nth_newline(std::span<const char> block, std::size_t nth) noexcept;

// Offset of the nth newline of the block, counting from 1 at its end; kNoNewline if fewer.
std::size_t find_nth_newline_from_end(std::span<const char> block, std::size_t nth) noexcept;

// Offset of the first newline of the block; kNoNewline if none.
std::size_t find_newline(std::span<const char> block) noexcept;

}  // namespace dropline
