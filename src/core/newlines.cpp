// Newline counting at the widest of AVX2, SSE2 and plain bytes that the CPU has, and locating by
// counting whole chunks first, so that memchr runs only inside the one chunk that holds the
// wanted newline.
#include "core/newlines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/buffer_sizes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A 64-bit x86 build counts with AVX2 where the CPU has it, which GCC and Clang can target in
// one function of a build that otherwise assumes only SSE2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DROPLINE_COUNT_AVX2 1
#include <immintrin.h>
#endif

namespace dropline {

namespace {

std::size_t count_scalar(const char* data, std::size_t size) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < size; ++i) {
        total += data[i] == '\n' ? 1U : 0U;
    }
    return total;
}

#if defined(__SSE2__)
std::size_t count_sse2(const char* data, std::size_t size) noexcept {
    std::size_t total = 0;
    std::size_t i = 0;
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
    return total + count_scalar(data + i, size - i);
}
#endif

#if defined(DROPLINE_COUNT_AVX2)
// Two 32-byte vectors a round, so that the loads of one overlap the compares of the other.
__attribute__((target("avx2"))) std::size_t count_avx2(const char* data,
                                                       std::size_t size) noexcept {
    std::size_t total = 0;
    std::size_t i = 0;
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    while (size - i >= 64) {
        const std::size_t rounds = std::min<std::size_t>((size - i) / 64, 255);
        __m256i first = zero;
        __m256i second = zero;
        for (std::size_t r = 0; r < rounds; ++r, i += 64) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
            first = _mm256_sub_epi8(first, _mm256_cmpeq_epi8(a, newline));
            second = _mm256_sub_epi8(second, _mm256_cmpeq_epi8(b, newline));
        }
        const __m256i sums =
            _mm256_add_epi64(_mm256_sad_epu8(first, zero), _mm256_sad_epu8(second, zero));
        total += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
    }
    return total + count_sse2(data + i, size - i);
}
#endif

}  // namespace

bool count_width_available(CountWidth width) noexcept {
    if (width == CountWidth::avx2) {
#if defined(DROPLINE_COUNT_AVX2)
        return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
        return false;
#endif
    }
#if !defined(__SSE2__)
    if (width == CountWidth::sse2) {
        return false;
    }
#endif
    return true;
}

std::size_t count_newlines_at(CountWidth width, std::span<const char> block) noexcept {
    switch (width) {
#if defined(DROPLINE_COUNT_AVX2)
        case CountWidth::avx2:
            return count_avx2(block.data(), block.size());
#endif
#if defined(__SSE2__)
        case CountWidth::sse2:
            return count_sse2(block.data(), block.size());
#endif
        default:
            return count_scalar(block.data(), block.size());
    }
}

std::size_t count_newlines(std::span<const char> block) noexcept {
    // The widest count that this CPU has, chosen once.
    static const CountWidth widest = [] {
        for (const CountWidth width : {CountWidth::avx2, CountWidth::sse2}) {
            if (count_width_available(width)) {
                return width;
            }
        }
        return CountWidth::scalar;
    }();
    return count_newlines_at(widest, block);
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
