// The writer of a pipe that switches packet mode on and off as it writes: its writes, each as
// packets (O_DIRECT on its end: a packet for each 4096 bytes) or as plain bytes, in order.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace dropline::testing {

// Linux's flag of direct I/O, for files and for the packets of a pipe; 0 where the system has
// none, and the rows that use it skip there.
#if defined(O_DIRECT)
inline constexpr int kDirectIo = O_DIRECT;
#else
inline constexpr int kDirectIo = 0;
#endif

// A writer's write, and the microseconds it sleeps after it.
struct PipeWrite {
    std::string bytes;
    bool packets = false;
    unsigned sleep_us = 0;
};

// Takes packet mode up on the write end `fd`, or drops it. False, with errno, where it fails.
inline bool set_packets(int fd, bool packets) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, packets ? flags | kDirectIo : flags & ~kDirectIo) == 0;
}

// Writes each of `writes` into `fd`, switching packet mode as each asks, in write calls of at
// most `most` bytes (0: as many as one takes). False, with errno, where a write or a switch
// failed.
inline bool write_switching(int fd, const std::vector<PipeWrite>& writes, std::size_t most = 0) {
    for (const PipeWrite& write : writes) {
        if (!set_packets(fd, write.packets)) {
            return false;
        }
        for (std::size_t at = 0; at < write.bytes.size();) {
            const std::size_t left = write.bytes.size() - at;
            const ssize_t n =
                ::write(fd, write.bytes.data() + at, most == 0 ? left : std::min(most, left));
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        if (write.sleep_us != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(write.sleep_us));
        }
    }
    return true;
}

}  // namespace dropline::testing
