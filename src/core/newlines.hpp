// Fast counting and locating of newline bytes in a block.
#pragma once

#include <cstddef>
#include <span>

namespace dropline {

inline constexpr std::size_t kNoNewline = static_cast<std::size_t>(-1);

// Number of newline bytes in the block, counted at the machine's best width.
std::size_t count_newlines(std::span<const char> block) noexcept;

// The widths a count can be made at; the best that the CPU has is chosen once, at run time.
enum class CountWidth { scalar, sse2, avx2 };
bool count_width_available(CountWidth width) noexcept;
// The count at that width, which must be available.
std::size_t count_newlines_at(CountWidth width, std::span<const char> block) noexcept;

// Offset of the nth newline of the block, counting from 1 at its start; kNoNewline if fewer.
std::size_t find_nth_newline(std::span<const char> block, std::size_t nth) noexcept;

// Offset of the nth newline of the block, counting from 1 at its end; kNoNewline if fewer.
std::size_t find_nth_newline_from_end(std::span<const char> block, std::size_t nth) noexcept;

// Offset of the first newline of the block; kNoNewline if none.
std::size_t find_newline(std::span<const char> block) noexcept;

}  // namespace dropline
