// Folds CR LF pairs into LF on input, as the C runtime's text mode does, but leaves every other
// byte alone (0x1A included) and keeps a pair that is split between two reads.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace dropline {

class CrLfFolder {
  public:
    // Reads through `raw` (called as raw(buffer, size), returning as read(2) does) and hands back
    // at most `size` folded bytes; 0 only at the end of the input.
    template <class Raw>
    ssize_t read(char* out, std::size_t size, Raw&& raw) noexcept {
        if (size == 0) {
            return 0;
        }
        for (;;) {
            std::size_t have = 0;
            if (carry_ >= 0) {
                staging_[have++] = static_cast<char>(carry_);
                carry_ = -1;
            }
            const std::size_t room = std::min(size, staging_.size()) - have;
            if (room == 0) {
                return read_one(out, raw);
            }
            const ssize_t count = raw(staging_.data() + have, room);
            if (count < 0 || (count == 0 && have == 0)) {
                if (have > 0) {
                    carry_ = static_cast<unsigned char>(staging_[0]);
                }
                return count;
            }
            if (count == 0) {
                // The input ends after a carried CR: a lone CR stays.
                out[0] = staging_[0];
                return 1;
            }
            const std::size_t produced = fold(out, have + static_cast<std::size_t>(count));
            if (produced > 0) {
                return static_cast<ssize_t>(produced);
            }
        }
    }

  private:
    // Copies staging_[0, total) to out, dropping each CR that an LF follows. A CR at the very
    // end is carried over: only the next byte can tell whether it goes.
    std::size_t fold(char* out, std::size_t total) noexcept {
        std::size_t produced = 0;
        std::size_t at = 0;
        while (at < total) {
            const void* found = std::memchr(staging_.data() + at, '\r', total - at);
            const std::size_t run = found == nullptr
                                        ? total - at
                                        : static_cast<std::size_t>(static_cast<const char*>(found) -
                                                                   (staging_.data() + at));
            std::memcpy(out + produced, staging_.data() + at, run);
            produced += run;
            at += run;
            if (found == nullptr) {
                break;
            }
            if (at + 1 == total) {
                carry_ = '\r';
                break;
            }
            if (staging_[at + 1] != '\n') {
                out[produced++] = '\r';
            }
            ++at;
        }
        return produced;
    }

    // A read of one byte with one byte carried: a CR needs one more raw byte to be decided.
    template <class Raw>
    ssize_t read_one(char* out, Raw& raw) noexcept {
        if (staging_[0] != '\r') {
            out[0] = staging_[0];
            return 1;
        }
        const ssize_t count = raw(staging_.data() + 1, 1);
        if (count < 0) {
            carry_ = '\r';
            return count;
        }
        if (count > 0 && staging_[1] == '\n') {
            out[0] = '\n';
            return 1;
        }
        out[0] = '\r';
        if (count > 0) {
            carry_ = static_cast<unsigned char>(staging_[1]);
        }
        return 1;
    }

    std::array<char, 65536> staging_{};
    int carry_ = -1;  // a raw byte not yet handed back, or -1
};

}  // namespace dropline
