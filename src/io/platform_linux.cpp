// The Linux platform: the portable POSIX calls, with the zero-copy calls and the pipe sizes that
// Linux adds.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstdint>

#include "io/posix_calls.hpp"

namespace dropline {

namespace {

// loff_t is 64-bit, as off_t is, so offsets pass through unchanged.
static_assert(sizeof(loff_t) == sizeof(std::int64_t));

class LinuxCalls final : public PosixCalls {
  public:
    ssize_t splice(int in, std::int64_t* in_offset, int out, std::size_t size) noexcept override {
        return ::splice(in, in_offset, out, nullptr, size, SPLICE_F_MOVE);
    }

    ssize_t copy_file_range(int in, std::int64_t* in_offset, int out,
                            std::size_t size) noexcept override {
        return ::copy_file_range(in, in_offset, out, nullptr, size, 0);
    }

    ssize_t sendfile(int out, int in, std::int64_t* in_offset, std::size_t size) noexcept override {
        return ::sendfile(out, in, in_offset, size);
    }

    int pipe_size(int fd) noexcept override { return ::fcntl(fd, F_GETPIPE_SZ); }

    int set_pipe_size(int fd, std::size_t size) noexcept override {
        return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
    }
};

}  // namespace

SystemCalls& standard_system() noexcept {
    static LinuxCalls calls;
    return calls;
}

}  // namespace dropline
