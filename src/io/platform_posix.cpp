// The POSIX (Linux) forms of the system calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#if defined(SYS_kcmp)
#include <linux/kcmp.h>
#endif

#include "io/system_calls.hpp"

namespace dropline {

namespace {

// off_t and loff_t are 64-bit here, so offsets pass through unchanged.
static_assert(sizeof(off_t) == sizeof(std::int64_t));

// Whether file status flags ask for direct I/O, where the system has it (O_DIRECT: Linux). On a
// pipe the same flag means packet mode, which the reads' least room provides for.
bool opened_for_direct_io(int flags) noexcept {
#if defined(O_DIRECT)
    return (flags & O_DIRECT) != 0;
#else
    (void)flags;
    return false;
#endif
}

class PosixCalls final : public SystemCalls {
  public:
    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override {
        return ::read(fd, buffer, size);
    }

    ssize_t read_record(int fd, void* buffer, std::size_t size, bool& cut) noexcept override {
        iovec part{.iov_base = buffer, .iov_len = size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t count = ::recvmsg(fd, &message, 0);
        cut = count >= 0 && (message.msg_flags & MSG_TRUNC) != 0;
        return count;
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
        if (info.offset < 0 && info.kind == FileKind::regular) {
            info.offset_error = errno;
        }
        info.device = status.st_dev;
        info.inode = status.st_ino;
        info.lookup = 1;
        info.append = (flags & O_APPEND) != 0;
        int type = SOCK_STREAM;
        socklen_t length = sizeof type;
        info.records = info.kind == FileKind::socket &&
                       ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
                       type != SOCK_STREAM;
        info.direct = info.kind == FileKind::regular && opened_for_direct_io(flags);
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

    int pipe_size(int fd) noexcept override { return ::fcntl(fd, F_GETPIPE_SZ); }

    int set_pipe_size(int fd, std::size_t size) noexcept override {
        return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
    }

    int kcmp_file(int fd1, int fd2) noexcept override {
#if defined(SYS_kcmp)
        const pid_t self = ::getpid();
        return static_cast<int>(::syscall(SYS_kcmp, self, self, KCMP_FILE, fd1, fd2));
#else
        (void)fd1;
        (void)fd2;
        errno = ENOSYS;
        return -1;
#endif
    }
};

}  // namespace

SystemCalls& standard_system() noexcept {
    static PosixCalls calls;
    return calls;
}

}  // namespace dropline
