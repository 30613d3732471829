// Writes the Windows program's output in binary mode with CR LF line ends: each LF that does not
// already follow a CR gets one, so a CR LF pair passes unchanged and a lone CR stays as it is.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dropline {

class CrLfWriter {
  public:
    // Writes `data` through `raw` (called as raw(bytes, size), returning as write(2) does),
    // straight from `data` when it needs no CR, else through a staging block. Returns `size`, or
    // -1 with errno set when a raw write fails; nothing is held back between calls.
    template <class Raw>
    ssize_t write(const char* data, std::size_t size, Raw&& raw) noexcept {
        if (size == 0) {
            return 0;
        }
        const std::size_t first = next_bare_lf(data, size, 0);
        const bool written =
            first == size ? write_all(data, size, raw) : stage(data, size, first, raw);
        if (!written) {
            return -1;
        }
        after_cr_ = data[size - 1] == '\r';
        return static_cast<ssize_t>(size);
    }

  private:
    // The position of the first LF at or after `from` that no CR precedes, or `size`; with
    // SSE2, sixteen bytes are tested at a time, the CRs shifted onto the bytes after them.
    std::size_t next_bare_lf(const char* data, std::size_t size, std::size_t from) const noexcept {
        std::size_t at = from;
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        for (; size - at >= 16; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
            if (lfs == 0) {
                continue;
            }
            const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
            const unsigned bare = lfs & ~(crs << 1U | (follows_cr(data, at) ? 1U : 0U));
            if (bare != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(bare));
            }
        }
#endif
        for (; at < size; ++at) {
            if (data[at] == '\n' && !follows_cr(data, at)) {
                return at;
            }
        }
        return size;
    }

    bool follows_cr(const char* data, std::size_t at) const noexcept {
        return at == 0 ? after_cr_ : data[at - 1] == '\r';
    }

    // Copies `data` into the staging block with a CR before each bare LF, the first of them at
    // `lf`, and writes the block out whenever it fills and at the end.
    template <class Raw>
    bool stage(const char* data, std::size_t size, std::size_t lf, Raw& raw) noexcept {
        std::size_t at = 0;
        while (lf < size) {
            if (!put(data + at, lf - at, raw) || !put("\r", 1, raw)) {
                return false;
            }
            at = lf;  // the LF goes out with the next run
            lf = next_bare_lf(data, size, lf + 1);
        }
        if (!put(data + at, size - at, raw)) {
            return false;
        }
        const bool written = write_all(staging_.data(), used_, raw);
        used_ = 0;
        return written;
    }

    // Adds bytes to the staging block, writing it out whenever it fills.
    template <class Raw>
    bool put(const char* bytes, std::size_t size, Raw& raw) noexcept {
        while (size > 0) {
            const std::size_t take = std::min(size, staging_.size() - used_);
            std::memcpy(staging_.data() + used_, bytes, take);
            used_ += take;
            bytes += take;
            size -= take;
            if (used_ == staging_.size()) {
                const bool written = write_all(staging_.data(), used_, raw);
                used_ = 0;
                if (!written) {
                    return false;
                }
            }
        }
        return true;
    }

    // Writes all of `bytes`, however many raw writes that takes.
    template <class Raw>
    static bool write_all(const char* bytes, std::size_t size, Raw& raw) noexcept {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t count = raw(bytes + done, size - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                if (count == 0) {
                    errno = EIO;
                }
                return false;
            }
            done += static_cast<std::size_t>(count);
        }
        return true;
    }

    std::array<char, std::size_t{128} * 1024> staging_{};
    std::size_t used_ = 0;
    bool after_cr_ = false;  // the last byte written was a CR
};

}  // namespace dropline
