// CR LF line ends for the Windows program's output, a block at a time: each LF that does not
// already follow a CR gets one, so a CR LF pair passes unchanged and a lone CR stays as it is.
#pragma once

#include <bit>
#include <cstddef>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A 64-bit x86 build encodes 32 bytes at a time with AVX2 where the CPU has it, as counting
// newlines does (core/newlines.cpp).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DROPLINE_CRLF_AVX2 1
#include <immintrin.h>
#endif

namespace dropline {

// The one byte of state it keeps between blocks, whether the last byte that went out was a CR;
// and the block that its output is staged in.
class CrLfWriter {
  public:
    explicit CrLfWriter(Memory memory = {}) noexcept : memory_(memory) {}

    // The heap block of kCrLfBlock bytes that encoded output is staged in, asked for at the first
    // need; empty when none could be had, and then not asked for again.
    std::span<char> staging() noexcept {
        if (!staging_ && !refused_) {
            staging_ = PageBlock(memory_, kCrLfBlock);
            refused_ = !staging_;
        }
        return {staging_.data(), staging_.size()};
    }

    // True when `data` has no LF that needs a CR, so that it can go out as it is.
    bool needs_no_cr(std::span<const char> data) const noexcept {
        std::size_t at = 0;
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        for (; data.size() - at >= 16; at += 16) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + at));
            const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
            if (lfs == 0) {
                continue;
            }
            const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
            if ((lfs & ~(crs << 1U | (follows_cr(data, at) ? 1U : 0U))) != 0) {
                return false;
            }
        }
#endif
        for (; at < data.size(); ++at) {
            if (data[at] == '\n' && !follows_cr(data, at)) {
                return false;
            }
        }
        return true;
    }

    // Notes that `data` went out as it is.
    void wrote_unchanged(std::span<const char> data) noexcept {
        if (!data.empty()) {
            after_cr_ = data.back() == '\r';
        }
    }

    struct Encoded {
        std::size_t consumed;  // bytes of the input taken
        std::size_t produced;  // bytes written into the output block
    };

    // Copies as much of `data` into `out` as fits, with a CR before each LF that needs one. With
    // SSE2, sixteen bytes are tested at a time and stored unaligned, the CRs inserted between
    // runs; `out` should be at least 64 bytes.
    Encoded encode(std::span<const char> data, std::span<char> out) noexcept {
        std::size_t in = 0;
        std::size_t produced = 0;
#if defined(DROPLINE_CRLF_AVX2)
        static const bool has_avx2 = static_cast<bool>(__builtin_cpu_supports("avx2"));
        if (has_avx2) {
            encode_avx2(data, out, in, produced);
        }
#endif
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        // Each chunk gives at most 32 bytes, and a run's store may reach 16 past what it gives;
        // a run's load may reach 16 past the chunk.
        while (data.size() - in >= 32 && out.size() - produced >= 48) {
            const char* chunk = data.data() + in;
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
            const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
            const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
            unsigned bare = lfs & ~(crs << 1U | (after_cr_ ? 1U : 0U)) & 0xFFFFU;
            std::size_t start = 0;
            while (bare != 0) {
                const auto lf_at = static_cast<std::size_t>(std::countr_zero(bare));
                bare &= bare - 1;
                store(out.data() + produced, chunk + start);
                produced += lf_at - start;
                out[produced++] = '\r';
                start = lf_at;
            }
            store(out.data() + produced, chunk + start);
            produced += 16 - start;
            after_cr_ = chunk[15] == '\r';
            in += 16;
        }
#endif
        for (; in < data.size() && out.size() - produced >= 2; ++in) {
            if (data[in] == '\n' && !follows_cr(data, in)) {
                out[produced++] = '\r';
            }
            out[produced++] = data[in];
            after_cr_ = data[in] == '\r';
        }
        return {in, produced};
    }

  private:
#if defined(DROPLINE_CRLF_AVX2)
    // encode()'s steps of 32 bytes, from `in` and `produced` on, while the input has 64 bytes
    // left and the output 96.
    __attribute__((target("avx2"))) void encode_avx2(std::span<const char> data,
                                                     std::span<char> out, std::size_t& in_at,
                                                     std::size_t& produced_at) noexcept {
        std::size_t in = in_at;
        std::size_t produced = produced_at;
        bool after_cr = after_cr_;
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i cr = _mm256_set1_epi8('\r');
        // Each chunk gives at most 64 bytes, and a run's store may reach 32 past what it gives;
        // a run's load may reach 32 past the chunk.
        while (data.size() - in >= 64 && out.size() - produced >= 96) {
            const char* chunk = data.data() + in;
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
            const auto lfs =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
            const auto crs =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, cr)));
            unsigned bare = lfs & ~(crs << 1U | (after_cr ? 1U : 0U));
            std::size_t start = 0;
            while (bare != 0) {
                const auto lf_at = static_cast<std::size_t>(std::countr_zero(bare));
                bare &= bare - 1;
                store_avx2(out.data() + produced, chunk + start);
                produced += lf_at - start;
                out[produced++] = '\r';
                start = lf_at;
            }
            store_avx2(out.data() + produced, chunk + start);
            produced += 32 - start;
            after_cr = chunk[31] == '\r';
            in += 32;
        }
        in_at = in;
        produced_at = produced;
        after_cr_ = after_cr;
    }

    // Thirty-two bytes from `from` to `to`, neither of them aligned.
    __attribute__((target("avx2"))) static void store_avx2(char* to, const char* from) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }
#endif

    bool follows_cr(std::span<const char> data, std::size_t at) const noexcept {
        return at == 0 ? after_cr_ : data[at - 1] == '\r';
    }

#if defined(__SSE2__)
    // Sixteen bytes from `from` to `to`, neither of them aligned.
    static void store(char* to, const char* from) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    }
#endif

    bool after_cr_ = false;
    Memory memory_;
    PageBlock staging_;
    bool refused_ = false;
};

}  // namespace dropline
