// The seam between the program and the kernel: every system call that moves or describes data
// goes through this interface, so tests can inject failures without a real device.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct stat;

namespace dropline {

// Each call behaves as the system call of the same name: a negative result sets errno.
class SystemCalls {
  public:
    SystemCalls() = default;
    SystemCalls(const SystemCalls&) = delete;
    SystemCalls& operator=(const SystemCalls&) = delete;
    virtual ~SystemCalls() = default;

    virtual ssize_t read(int fd, void* buffer, std::size_t size) noexcept;
    virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) noexcept;
    virtual ssize_t write(int fd, const void* buffer, std::size_t size) noexcept;
    // Waits until fd is ready for events (POLLIN or POLLOUT); returns as poll(2) does.
    virtual int wait_ready(int fd, short events) noexcept;
    virtual int fstat(int fd, struct stat* info) noexcept;
    virtual off_t lseek(int fd, off_t offset, int whence) noexcept;
    virtual ssize_t splice(int in, off_t* in_offset, int out, std::size_t size) noexcept;
    virtual ssize_t copy_file_range(int in, off_t* in_offset, int out, std::size_t size) noexcept;
    virtual ssize_t sendfile(int out, int in, off_t* in_offset, std::size_t size) noexcept;
    // Asks for a pipe buffer of `size` bytes (F_SETPIPE_SZ); returns as fcntl(2) does.
    virtual int set_pipe_size(int fd, std::size_t size) noexcept;
};

// The kernel's own calls.
SystemCalls& kernel() noexcept;

}  // namespace dropline
