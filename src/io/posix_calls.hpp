// The portable POSIX.1-2008 forms of the system calls, which every Unix has; a system with more
// (Linux) derives from this class and overrides only what it adds.
#pragma once

#include "io/system_calls.hpp"

namespace dropline {

// read, recvmsg, pread, write, poll, fstat, lseek, fcntl, ftruncate, getsockopt(SO_TYPE), pipe,
// open, close and getrlimit; the zero-copy calls, tee, the pipe sizes and kcmp fail with ENOSYS, no
// limit on pipes is known, and no file is taken as opened for direct I/O.
class PosixCalls : public SystemCalls {
  public:
    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override;
    ssize_t read_record(int fd, void* buffer, std::size_t size, bool& cut) noexcept override;
    ssize_t pread(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept override;
    ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override;
    int wait_ready(int fd, Readiness readiness) noexcept override;
    bool ready_now(int fd) noexcept override;
    std::optional<FileInfo> describe(int fd) noexcept override;
    std::int64_t seek(int fd, std::int64_t offset, Whence whence) noexcept override;
    std::int64_t file_size(int fd) noexcept override;
    int ftruncate(int fd, std::int64_t size) noexcept override;
    ssize_t splice(int in, std::int64_t* in_offset, int out, std::size_t size) noexcept override;
    ssize_t copy_file_range(int in, std::int64_t* in_offset, int out,
                            std::size_t size) noexcept override;
    ssize_t sendfile(int out, int in, std::int64_t* in_offset, std::size_t size) noexcept override;
    int pipe_size(int fd) noexcept override;
    int set_pipe_size(int fd, std::size_t size) noexcept override;
    int set_nonblocking(int fd) noexcept override;
    std::uint64_t pipe_user_limit() noexcept override;
    std::uint64_t descriptor_limit() noexcept override;
    int kcmp_file(int fd1, int fd2) noexcept override;
    ssize_t tee(int in, int out, std::size_t size) noexcept override;
    int open_pipe(int (&fds)[2]) noexcept override;
    int open_discard() noexcept override;
    int close(int fd) noexcept override;

  protected:
    // Whether a regular file's status flags ask for direct I/O, on a system that has it.
    virtual bool opened_for_direct_io(int flags) const noexcept;
};

}  // namespace dropline
