// The default SystemCalls: straight calls into the kernel.
#include "system_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dropline {

// Nothing is retried or completed here: a short count, EINTR or EAGAIN goes back as the kernel
// gave it, with errno intact, so looping is left to the caller.
ssize_t SystemCalls::read(int fd, void* buffer, std::size_t size) noexcept {
    return ::read(fd, buffer, size);
}

// Leaves the descriptor's own offset where it was, unlike read.
ssize_t SystemCalls::pread(int fd, void* buffer, std::size_t size, off_t offset) noexcept {
    return ::pread(fd, buffer, size, offset);
}

ssize_t SystemCalls::write(int fd, const void* buffer, std::size_t size) noexcept {
    return ::write(fd, buffer, size);
}

int SystemCalls::wait_ready(int fd, short events) noexcept {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    // The -1 means no time limit. revents is dropped, so a hang-up or error also counts as ready.
    return ::poll(&entry, 1, -1);
}

int SystemCalls::fstat(int fd, struct stat* info) noexcept {
    return ::fstat(fd, info);
}

off_t SystemCalls::lseek(int fd, off_t offset, int whence) noexcept {
    return ::lseek(fd, offset, whence);
}

ssize_t SystemCalls::splice(int in, off_t* in_offset, int out, std::size_t size) noexcept {
    // The null output offset makes the bytes land at the output's current position.
    return ::splice(in, in_offset, out, nullptr, size, SPLICE_F_MOVE);
}

ssize_t SystemCalls::copy_file_range(int in, off_t* in_offset, int out, std::size_t size) noexcept {
    return ::copy_file_range(in, in_offset, out, nullptr, size, 0);
}

// Takes the output first, the reverse of splice and copy_file_range.
ssize_t SystemCalls::sendfile(int out, int in, off_t* in_offset, std::size_t size) noexcept {
    return ::sendfile(out, in, in_offset, size);
}

int SystemCalls::set_pipe_size(int fd, std::size_t size) noexcept {
    return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
}

SystemCalls& kernel() noexcept {
    // Built on the first call, then shared by every caller.
    static SystemCalls calls;
    return calls;
}

}  // namespace dropline
