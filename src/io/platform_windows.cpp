// The Windows forms of the system calls, on the C runtime's low-level I/O.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/buffer_sizes.hpp"
#include "io/system_calls.hpp"

// The runtime passes the arguments to main as given, without wildcard expansion.
extern "C" {
int _dowildcard = 0;  // NOLINT: a switch read by the MinGW-w64 start-up code
}

namespace dropline {

namespace {

unsigned clamp_count(std::size_t size) noexcept {
    return static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX / 2));
}

ssize_t unsupported() noexcept {
    errno = ENOSYS;
    return -1;
}

// The POSIX meaning of a failed write's system error: EPIPE where the reader has gone away.
int write_errno(DWORD error) noexcept {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return EPIPE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
            return EBADF;
        default:
            return EIO;
    }
}

// Writes as write(2) does, straight to the handle: the runtime's _write reports a write that the
// system took only in part as a failure, with the count of what went out lost.
ssize_t write_handle(int fd, const void* buffer, std::size_t size) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (!WriteFile(handle, buffer, clamp_count(size), &written, nullptr)) {
        errno = write_errno(GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(written);
}

// Standard input, when it is a pipe, is read with ReadFile in blocks of kWindowsPipeRead: through
// Wine as on Windows, each read of a pipe costs far more than a copy of what it took, and the
// read blocks of the strategies (sizes.io_block) are smaller. What a caller has no room for
// serves its next reads, in order. A pipe has no offset that could show the bytes taken ahead.
class PipeReader {
  public:
    // The bytes read into `buffer`, 0 at the end, or -1 with errno set.
    ssize_t read(HANDLE handle, void* buffer, std::size_t size) noexcept {
        if (start_ == end_) {
            // A caller with room for a whole block is read into directly.
            const bool direct = size >= sizeof block_;
            const ssize_t got = read_file(handle, direct ? buffer : block_, sizeof block_);
            if (direct || got <= 0) {
                return got;
            }
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t count = std::min(size, end_ - start_);
        std::memcpy(buffer, block_ + start_, count);
        start_ += count;
        return static_cast<ssize_t>(count);
    }

  private:
    // A pipe ends where its writer has gone (ERROR_BROKEN_PIPE). A pipe of messages can hold an
    // empty one, which a read takes as 0 bytes that succeed: it is passed over, and the read goes
    // on. A message longer than the room fills it (ERROR_MORE_DATA), and its rest comes with the
    // next reads. A pipe of bytes has no empty message: a read of 0 bytes that succeeds is its
    // end there, as Wine reports the end of a Unix pipe.
    ssize_t read_file(HANDLE handle, void* buffer, std::size_t size) noexcept {
        for (;;) {
            DWORD got = 0;
            if (ReadFile(handle, buffer, clamp_count(size), &got, nullptr) != 0) {
                if (got == 0 && holds_messages(handle)) {
                    continue;
                }
                return static_cast<ssize_t>(got);
            }
            const DWORD error = GetLastError();
            if (error == ERROR_MORE_DATA) {
                return static_cast<ssize_t>(got);
            }
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                return 0;
            }
            errno = error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED ? EBADF : EIO;
            return -1;
        }
    }

    // True for a named pipe of messages, asked once; a pipe that cannot say is one of bytes.
    bool holds_messages(HANDLE handle) noexcept {
        if (messages_ < 0) {
            DWORD flags = 0;
            messages_ = GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr) != 0 &&
                                (flags & PIPE_TYPE_MESSAGE) != 0
                            ? 1
                            : 0;
        }
        return messages_ == 1;
    }

    char block_[kWindowsPipeRead];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    int messages_ = -1;  // 1: a pipe of messages; 0: of bytes; -1: not yet asked
};

// The lookups of the file behind `handle`: its file number, and which lookup gave it, the volume
// left unknown (0). What they are and why, and the rule that compares them: program/same_file.cpp.
// FileIdInfo comes first, since Wine answers it for the handles that it makes of a Unix shell's
// descriptors too, where GetFileInformationByHandle fails.
void identify(HANDLE handle, FileInfo& info) noexcept {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof id.FileId);
        std::memcpy(halves, &id.FileId, sizeof halves);
        // A file number of 128 bits, folded into 64 for the comparison.
        info.inode = halves[0] ^ halves[1] * 0x9E3779B97F4A7C15U;
        info.lookup = Lookup::primary;
        return;
    }
    BY_HANDLE_FILE_INFORMATION identity{};
    if (GetFileInformationByHandle(handle, &identity)) {
        info.inode =
            static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32 | identity.nFileIndexLow;
        info.lookup = Lookup::fallback;
    }
}

// Standard input and output are in binary mode, so that a 0x1A byte is ordinary data and a
// regular file can be scanned at offsets. What reaches standard output gets CR LF line ends
// above this seam, as text mode would write after folding CR LF into LF; that moves no line
// boundary, so every strategy finds the same lines in the raw bytes. Standard error stays in
// text mode.
class WindowsCalls final : public SystemCalls {
  public:
    WindowsCalls() noexcept {
        (void)_setmode(0, _O_BINARY);
        (void)_setmode(1, _O_BINARY);
    }

    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override {
        if (fd == 0 && input_is_pipe()) {
            return pipe_reader_.read(reinterpret_cast<HANDLE>(_get_osfhandle(0)), buffer, size);
        }
        return _read(fd, buffer, clamp_count(size));
    }

    // The runtime's descriptors are never sockets of records.
    ssize_t read_record(int /*fd*/, void* /*buffer*/, std::size_t /*size*/,
                        bool& cut) noexcept override {
        cut = false;
        return unsupported();
    }

    // The runtime has no positioned read: seek, read, and put the offset back. Unlike POSIX
    // pread, the descriptor's offset moves while it works; where it cannot be put back, the
    // call fails and leaves the offset where the read left it.
    ssize_t pread(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept override {
        const std::int64_t saved = _lseeki64(fd, 0, SEEK_CUR);
        if (saved < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) {
            return -1;
        }
        const int count = _read(fd, buffer, clamp_count(size));
        const int error = errno;
        if (_lseeki64(fd, saved, SEEK_SET) < 0) {
            return -1;
        }
        errno = error;
        return count;
    }

    ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override {
        if (fd != 1) {
            // Standard error, in text mode: the runtime adds its CRs.
            return _write(fd, buffer, clamp_count(size));
        }
        return write_handle(fd, buffer, size);
    }

    // The runtime's descriptors always block.
    int wait_ready(int /*fd*/, Readiness /*readiness*/) noexcept override { return 1; }
    bool ready_now(int /*fd*/) noexcept override { return true; }

    // A regular file is one to seek in; a pipe or console is a stream, a pipe of kind pipe. The
    // file's identity comes from the handle behind the descriptor, since _fstat64 reports no
    // inode.
    std::optional<FileInfo> describe(int fd) noexcept override {
        struct _stat64 status {};
        if (_fstat64(fd, &status) != 0) {
            // A descriptor with no handle behind it is closed, as EBADF says on POSIX, where
            // _fstat64 says EINVAL: a process started with a standard handle of NULL or
            // INVALID_HANDLE_VALUE has the runtime's -2 there, a descriptor never opened -1.
            const intptr_t handle = _get_osfhandle(fd);
            if (handle == -1 || handle == -2) {
                errno = EBADF;
            }
            return std::nullopt;
        }
        FileInfo info;
        info.size = status.st_size;
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        if ((status.st_mode & _S_IFMT) != _S_IFREG) {
            if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE) {
                info.kind = FileKind::pipe;
            }
            return info;
        }
        info.kind = FileKind::regular;
        info.offset = _lseeki64(fd, 0, SEEK_CUR);
        if (info.offset < 0) {
            info.offset_error = errno;
        }
        if (handle != INVALID_HANDLE_VALUE) {
            identify(handle, info);
        }
        return info;
    }

    std::int64_t seek(int fd, std::int64_t offset, Whence whence) noexcept override {
        return _lseeki64(fd, offset, whence == Whence::start ? SEEK_SET : SEEK_CUR);
    }
    // Never asked: the same file is refused at every offset here, so nothing is edited in place.
    std::int64_t file_size(int /*fd*/) noexcept override { return unsupported(); }
    int ftruncate(int /*fd*/, std::int64_t /*size*/) noexcept override {
        return static_cast<int>(unsupported());
    }
    ssize_t splice(int /*in*/, std::int64_t* /*in_offset*/, int /*out*/,
                   std::size_t /*size*/) noexcept override {
        return unsupported();
    }
    ssize_t copy_file_range(int /*in*/, std::int64_t* /*in_offset*/, int /*out*/,
                            std::size_t /*size*/) noexcept override {
        return unsupported();
    }
    ssize_t sendfile(int /*out*/, int /*in*/, std::int64_t* /*in_offset*/,
                     std::size_t /*size*/) noexcept override {
        return unsupported();
    }
    ssize_t tee(int /*in*/, int /*out*/, std::size_t /*size*/) noexcept override {
        return unsupported();
    }
    int open_pipe(int (&/*fds*/)[2]) noexcept override { return static_cast<int>(unsupported()); }
    int open_discard() noexcept override { return static_cast<int>(unsupported()); }
    int close(int /*fd*/) noexcept override { return static_cast<int>(unsupported()); }
    int pipe_size(int /*fd*/) noexcept override { return static_cast<int>(unsupported()); }
    int set_pipe_size(int /*fd*/, std::size_t /*size*/) noexcept override {
        return static_cast<int>(unsupported());
    }
    int set_nonblocking(int /*fd*/) noexcept override { return static_cast<int>(unsupported()); }
    std::uint64_t pipe_user_limit() noexcept override { return 0; }
    std::uint64_t descriptor_limit() noexcept override { return 0; }
    int kcmp_file(int /*fd1*/, int /*fd2*/) noexcept override {
        return static_cast<int>(unsupported());
    }
    // Standard output gets CR LF line ends, as text mode would write them.
    bool writes_crlf_line_ends() const noexcept override { return true; }

  private:
    // As describe() finds standard input, asked once: it stays the same handle for the run.
    bool input_is_pipe() noexcept {
        if (input_kind_ < 0) {
            const int error = errno;
            const std::optional<FileInfo> info = describe(0);
            input_kind_ = info && info->is_pipe() ? 1 : 0;
            errno = error;
        }
        return input_kind_ == 1;
    }

    int input_kind_ = -1;  // 1: a pipe; 0: anything else; -1: not yet asked
    PipeReader pipe_reader_;
};

}  // namespace

SystemCalls& standard_system() noexcept {
    static WindowsCalls calls;
    return calls;
}

Memory standard_memory() noexcept {
    return {};
}

}  // namespace dropline
