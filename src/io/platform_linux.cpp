// The Linux platform: the portable POSIX calls, with what Linux adds: the zero-copy calls, tee,
// the pipe sizes and the user's limit on them, the socket pair of the hop with its peek at an
// offset, kcmp, direct I/O and the hint that faults in a fresh block.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/buffer_sizes.hpp"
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

    // pipe-user-pages-soft counts the pages of a user's pipe buffers; 0 there sets no limit.
    std::uint64_t pipe_user_limit() noexcept override {
        const int fd = ::open("/proc/sys/fs/pipe-user-pages-soft", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return 0;
        }
        char text[kPipeUserLimitText] = {};
        const ssize_t count = ::read(fd, text, sizeof text - 1);
        (void)::close(fd);
        std::uint64_t pages = 0;
        for (ssize_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
            pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 && pages < UINT64_MAX / static_cast<std::uint64_t>(page)
                   ? pages * static_cast<std::uint64_t>(page)
                   : 0;
    }

    ssize_t tee(int in, int out, std::size_t size) noexcept override {
        return ::tee(in, out, size, 0);
    }

    int open_socket_pair(int (&fds)[2]) noexcept override {
        return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    }

    int set_send_buffer(int fd, std::size_t size) noexcept override {
        // The kernel doubles what is asked, for its own bookkeeping, and caps it at wmem_max.
        const int asked = size > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int>(size);
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked) != 0) {
            return -1;
        }
        int given = 0;
        socklen_t length = sizeof given;
        return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &given, &length) == 0 ? given : -1;
    }

    int set_peek_offset(int fd, std::size_t offset) noexcept override {
        if (offset > INT32_MAX) {
            errno = EINVAL;
            return -1;
        }
        const int at = static_cast<int>(offset);
        return ::setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &at, sizeof at);
    }

    ssize_t peek(int fd, void* buffer, std::size_t size) noexcept override {
        return ::recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    }

    int kcmp_file(int fd1, int fd2) noexcept override {
        const pid_t self = ::getpid();
        return static_cast<int>(::syscall(SYS_kcmp, self, self, KCMP_FILE, fd1, fd2));
    }

  protected:
    // On a pipe the same flag means packet mode, which the reads' least room provides for; it is
    // asked only of regular files.
    bool opened_for_direct_io(int flags) const noexcept override { return (flags & O_DIRECT) != 0; }
};

// MADV_POPULATE_WRITE (Linux 5.14): a kernel without it refuses the hint, which changes nothing.
void populate_for_writing(void* bytes, std::size_t size) noexcept {
#if defined(MADV_POPULATE_WRITE)
    (void)::madvise(bytes, size, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}

}  // namespace

SystemCalls& standard_system() noexcept {
    static LinuxCalls calls;
    return calls;
}

Memory standard_memory() noexcept {
    return {&system_allocate, &system_release, &populate_for_writing};
}

}  // namespace dropline
