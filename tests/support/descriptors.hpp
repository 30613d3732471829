// The test's own ends of the descriptors that a run of the real binary is given: a pipe that
// closes what is left of it, a file opened or an exception, a string written whole, and a thread
// that collects all that a descriptor gives.
#pragma once

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace dropline::testing {

// A pipe whose ends close with it, or before by hand.
struct Pipe {
    Pipe() {
        int fds[2];
        open_pipe(fds);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read() {
        if (read_end >= 0) {
            close(read_end);
        }
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) {
            close(write_end);
        }
        write_end = -1;
    }
    int read_end;
    int write_end;
};

// Opens `path` with `flags` (and O_CLOEXEC), creating it private (0600); throws on failure.
int open_or_throw(const std::string& path, int flags);

// Writes all of `data` into `fd`, and stops quietly at the first write that fails.
void write_all_to(int fd, const std::string& data);

// Reads everything from fd until its writers are gone, in a thread of its own.
class Collector {
  public:
    explicit Collector(int fd)
        : thread_([this, fd] {
              std::vector<char> buffer(1 << 20);
              ssize_t n = 0;
              while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
                  const std::lock_guard<std::mutex> guard(lock_);
                  data_.append(buffer.data(), static_cast<std::size_t>(n));
              }
          }) {}
    ~Collector() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Waits up to `seconds` for at least `size` bytes and returns what has come.
    std::string wait_for(std::size_t size, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        for (;;) {
            {
                const std::lock_guard<std::mutex> guard(lock_);
                if (data_.size() >= size || std::chrono::steady_clock::now() > deadline) {
                    return data_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string finish() {
        thread_.join();
        return data_;
    }

  private:
    std::mutex lock_;
    std::string data_;
    std::thread thread_;
};

}  // namespace dropline::testing
