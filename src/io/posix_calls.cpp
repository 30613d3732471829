// The system calls as POSIX.1-2008 defines them, and ENOSYS for those it lacks.
#include "io/posix_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dropline {

// off_t is 64-bit here (the build asks for 64-bit file offsets on 32-bit systems), so offsets
// pass through unchanged.
static_assert(sizeof(off_t) == sizeof(std::int64_t));

namespace {

// Result must be a signed type, so that -1 serves as the failure value for ssize_t and int alike.
template <typename Result>
Result not_here() noexcept {
    errno = ENOSYS;
    return -1;
}

}  // namespace

// Nothing is retried here: a short count or an EINTR goes back to the caller, and
// SocketHop::copy_out, for one, loops on EINTR itself.
ssize_t PosixCalls::read(int fd, void* buffer, std::size_t size) noexcept {
    return ::read(fd, buffer, size);
}

ssize_t PosixCalls::read_record(int fd, void* buffer, std::size_t size, bool& cut) noexcept {
    // The read goes through recvmsg because the kernel reports a shortened record in the msg_flags
    // of the header it is given.
    iovec part{.iov_base = buffer, .iov_len = size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t count = ::recvmsg(fd, &message, 0);
    // The flags count only after a successful call, so a failure leaves cut false. A datagram of
    // 1500 bytes read with a size of 1000 returns 1000 and sets cut.
    cut = count >= 0 && (message.msg_flags & MSG_TRUNC) != 0;
    return count;
}

ssize_t PosixCalls::pread(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept {
    return ::pread(fd, buffer, size, offset);
}

ssize_t PosixCalls::write(int fd, const void* buffer, std::size_t size) noexcept {
    return ::write(fd, buffer, size);
}

int PosixCalls::wait_ready(int fd, Readiness readiness) noexcept {
    const short events = readiness == Readiness::readable ? POLLIN : POLLOUT;
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    // The timeout of -1 waits without limit. An error or hang-up on fd also ends the wait with 1,
    // and the read or write that follows meets it; a signal gives -1 with EINTR.
    return ::poll(&entry, 1, -1);
}

bool PosixCalls::ready_now(int fd) noexcept {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    // With a timeout of 0, poll returns 0 only when there is nothing to report, so both 1 and -1
    // come out as true.
    return ::poll(&entry, 1, 0) != 0;
}

std::optional<FileInfo> PosixCalls::describe(int fd) noexcept {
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
    // Moving by 0 from the current place reads the offset without changing it. A pipe or socket
    // fails here, which leaves -1.
    info.offset = ::lseek(fd, 0, SEEK_CUR);
    // The kind must be set by now, since seekable_file() looks it up, and errno must be read
    // before another call can change it.
    if (info.offset < 0 && info.seekable_file()) {
        info.offset_error = errno;
    }
    info.device = status.st_dev;
    info.inode = status.st_ino;
    info.lookup = Lookup::primary;
    info.append = (flags & O_APPEND) != 0;
    // Only a socket has a type, which says whether its reads take whole records.
    int type = SOCK_STREAM;
    socklen_t length = sizeof type;
    // If the type cannot be read, the kind stays a stream socket.
    if (info.kind == FileKind::socket &&
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type != SOCK_STREAM) {
        info.kind = FileKind::record_socket;
    }
    // The hook is virtual, so a derived class can turn a regular file into a direct_file without
    // its own describe().
    if (info.kind == FileKind::regular && opened_for_direct_io(flags)) {
        info.kind = FileKind::direct_file;
    }
    return info;
}

std::int64_t PosixCalls::seek(int fd, std::int64_t offset, Whence whence) noexcept {
    return ::lseek(fd, offset, whence == Whence::start ? SEEK_SET : SEEK_CUR);
}

std::int64_t PosixCalls::file_size(int fd) noexcept {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

int PosixCalls::ftruncate(int fd, std::int64_t size) noexcept {
    return ::ftruncate(fd, size);
}

ssize_t PosixCalls::splice(int /*in*/, std::int64_t* /*in_offset*/, int /*out*/,
                           std::size_t /*size*/) noexcept {
    return not_here<ssize_t>();
}

ssize_t PosixCalls::copy_file_range(int /*in*/, std::int64_t* /*in_offset*/, int /*out*/,
                                    std::size_t /*size*/) noexcept {
    return not_here<ssize_t>();
}

ssize_t PosixCalls::sendfile(int /*out*/, int /*in*/, std::int64_t* /*in_offset*/,
                             std::size_t /*size*/) noexcept {
    return not_here<ssize_t>();
}

int PosixCalls::pipe_size(int /*fd*/) noexcept {
    return not_here<int>();
}

int PosixCalls::set_pipe_size(int /*fd*/, std::size_t /*size*/) noexcept {
    return not_here<int>();
}

int PosixCalls::set_nonblocking(int fd) noexcept {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first; setting
    // O_NONBLOCK alone would clear O_APPEND.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::uint64_t PosixCalls::pipe_user_limit() noexcept {
    return 0;
}

std::uint64_t PosixCalls::descriptor_limit() noexcept {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // No limit becomes the largest value, which keeps it apart from the 0 that stands for unknown.
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX
                                           : static_cast<std::uint64_t>(limit.rlim_cur);
}

int PosixCalls::kcmp_file(int /*fd1*/, int /*fd2*/) noexcept {
    return not_here<int>();
}

ssize_t PosixCalls::tee(int /*in*/, int /*out*/, std::size_t /*size*/) noexcept {
    return not_here<ssize_t>();
}

int PosixCalls::open_pipe(int (&fds)[2]) noexcept {
    if (::pipe(fds) != 0) {
        return -1;
    }
    // pipe() takes no flags, so each end is marked close-on-exec by a call of its own.
    for (const int fd : fds) {
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return 0;
}

int PosixCalls::open_discard() noexcept {
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

int PosixCalls::close(int fd) noexcept {
    return ::close(fd);
}

bool PosixCalls::opened_for_direct_io(int /*flags*/) const noexcept {
    return false;
}

}  // namespace dropline
