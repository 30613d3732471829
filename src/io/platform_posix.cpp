// The POSIX (Linux) forms of the system calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "io/system_calls.hpp"

namespace dropline {

namespace {

// off_t and loff_t are 64-bit here, so offsets pass through unchanged.
static_assert(sizeof(off_t) == sizeof(std::int64_t));

class PosixCalls final : public SystemCalls {
  public:
    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override {
        return ::read(fd, buffer, size);
    }

    ssize_t pread(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept override {
        return ::pread(fd, buffer, size, offset);
    }

    ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override {
        return ::write(fd, buffer, size);
    }

    int wait_ready(int fd, Readiness readiness) noexcept override {
        const short events = readiness == Readiness::readable ? POLLIN : POLLOUT;
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        return ::poll(&entry, 1, -1);
    }

    std::optional<FileInfo> describe(int fd) noexcept override {
        struct stat status {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fstat(fd, &status) != 0) {
            return std::nullopt;
        }
        FileInfo info;
        info.kind = S_ISREG(status.st_mode)    ? FileKind::regular
                    : S_ISFIFO(status.st_mode) ? FileKind::pipe
                    : S_ISSOCK(status.st_mode) ? FileKind::socket
                    : S_ISCHR(status.st_mode)  ? FileKind::character_device
                                               : FileKind::other;
        info.size = status.st_size;
        info.offset = ::lseek(fd, 0, SEEK_CUR);
        info.device = status.st_dev;
        info.inode = status.st_ino;
        info.identified = true;
        info.append = (flags & O_APPEND) != 0;
        return info;
    }

    std::int64_t seek(int fd, std::int64_t offset, Whence whence) noexcept override {
        return ::lseek(fd, offset, whence == Whence::start ? SEEK_SET : SEEK_CUR);
    }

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

    ssize_t tee(int in, int out, std::size_t size) noexcept override {
#if defined(__linux__)
        return ::tee(in, out, size, 0);
#else
        (void)in;
        (void)out;
        (void)size;
        errno = ENOSYS;
        return -1;
#endif
    }

    int open_pipe(int (&fds)[2]) noexcept override {
        if (::pipe(fds) != 0) {
            return -1;
        }
        for (const int fd : fds) {
            (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        return 0;
    }

    int open_discard() noexcept override {
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }

    int close(int fd) noexcept override {
        return ::close(fd);
    }

    int pipe_size(int fd) noexcept override {
        return ::fcntl(fd, F_GETPIPE_SZ);
    }

    int set_pipe_size(int fd, std::size_t size) noexcept override {
        return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
    }
};

}  // namespace

SystemCalls& standard_system() noexcept {
    static PosixCalls calls;
    return calls;
}

}  // namespace dropline
