// The Windows forms of the system calls, on the C runtime's low-level I/O.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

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

// The system's own name of the file behind `handle`: its volume serial and file number, and
// which lookup gave them, so that only names of one kind are compared. FileIdInfo comes first,
// since Wine answers it for the handles that it makes of a Unix shell's descriptors as for its
// own, where GetFileInformationByHandle fails for the first kind; a serial of 0 there (Wine's,
// for the shell's descriptors) leaves the volume unknown.
void identify(HANDLE handle, FileInfo& info) noexcept {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof id.FileId);
        std::memcpy(halves, &id.FileId, sizeof halves);
        info.device = id.VolumeSerialNumber;
        // A file number of 128 bits, folded into 64 for the comparison.
        info.inode = halves[0] ^ halves[1] * 0x9E3779B97F4A7C15U;
        info.lookup = 1;
        return;
    }
    BY_HANDLE_FILE_INFORMATION identity{};
    if (GetFileInformationByHandle(handle, &identity)) {
        info.device = identity.dwVolumeSerialNumber;
        info.inode =
            static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32 | identity.nFileIndexLow;
        info.lookup = 2;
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

    // A regular file is one to seek in; a pipe or console is a stream. The file's identity
    // comes from the handle behind the descriptor, since _fstat64 reports no inode.
    std::optional<FileInfo> describe(int fd) noexcept override {
        struct _stat64 status {};
        if (_fstat64(fd, &status) != 0) {
            return std::nullopt;
        }
        FileInfo info;
        info.size = status.st_size;
        if ((status.st_mode & _S_IFMT) != _S_IFREG) {
            return info;
        }
        info.kind = FileKind::regular;
        info.offset = _lseeki64(fd, 0, SEEK_CUR);
        if (info.offset < 0) {
            info.offset_error = errno;
        }
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        if (handle != INVALID_HANDLE_VALUE) {
            identify(handle, info);
        }
        return info;
    }

    std::int64_t seek(int fd, std::int64_t offset, Whence whence) noexcept override {
        return _lseeki64(fd, offset, whence == Whence::start ? SEEK_SET : SEEK_CUR);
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
    int kcmp_file(int /*fd1*/, int /*fd2*/) noexcept override {
        return static_cast<int>(unsupported());
    }
    // Standard output gets CR LF line ends, as text mode would write them.
    bool writes_crlf_line_ends() const noexcept override { return true; }
};

}  // namespace

SystemCalls& standard_system() noexcept {
    static WindowsCalls calls;
    return calls;
}

}  // namespace dropline
