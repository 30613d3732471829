// Newline counting with SSE2 where available, and locating by counting whole chunks first,
// so that memchr runs only inside the one chunk that holds the wanted newline.
#include "core/newlines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dropline {

namespace {

// Chunk size for locating: small enough that per-line memchr calls inside one chunk stay cheap.
constexpr std::size_t kLocateChunk = 4096;

}  // namespace

std::size_t count_newlines(std::span<const char> block) noexcept {
    const char* data = block.data();
    const std::size_t size = block.size();
    std::size_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (size - i >= 16) {
        // Byte lanes count up to 255 matches before they are summed into the total.
        const std::size_t rounds = std::min<std::size_t>((size - i) / 16, 255);
        __m128i lanes = zero;
        for (std::size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, newline));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < size; ++i) {
        total += data[i] == '\n' ? 1U : 0U;
    }
    return total;
}

std::size_t find_newline(std::span<const char> block) noexcept {
    if (block.empty()) {
        return kNoNewline;
    }
    const void* hit = std::memchr(block.data(), '\n', block.size());
    return hit == nullptr ? kNoNewline
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - block.data());
}

std::size_t find_nth_newline(std::span<const char> block, std::size_t nth) noexcept {
    if (nth == 0) {
        return kNoNewline;
    }
    std::size_t offset = 0;
    while (offset < block.size()) {
        const auto chunk = block.subspan(offset, std::min(kLocateChunk, block.size() - offset));
        const std::size_t count = count_newlines(chunk);
        if (count < nth) {
            nth -= count;
            offset += chunk.size();
            continue;
        }
        std::size_t pos = 0;
        for (;;) {
            pos += find_newline(chunk.subspan(pos));
            if (--nth == 0) {
                return offset + pos;
            }
            ++pos;
        }
    }
    return kNoNewline;
}

std::size_t find_nth_newline_from_end(std::span<const char> block, std::size_t nth) noexcept {
    if (nth == 0) {
        return kNoNewline;
    }
    std::size_t end = block.size();
    while (end > 0) {
        const std::size_t start = end - std::min(kLocateChunk, end);
        const auto chunk = block.subspan(start, end - start);
        const std::size_t count = count_newlines(chunk);
        if (count < nth) {
            nth -= count;
            end = start;
            continue;
        }
        // The nth from the chunk's end is the (count - nth + 1)th from its start.
        return start + find_nth_newline(chunk, count - nth + 1);
    }
    return kNoNewline;
}

}  // namespace dropline
