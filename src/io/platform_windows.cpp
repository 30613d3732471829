// The Windows forms of the system calls and platform operations, on the C runtime's low-level
// I/O.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/crlf_folder.hpp"
#include "core/memory.hpp"
#include "io/platform.hpp"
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

// Standard input is read in binary mode and its CR LF pairs are folded by the program, so that
// a 0x1A byte is ordinary data; standard output and error stay in text mode (LF out as CR LF).
class WindowsCalls final : public SystemCalls {
  public:
    WindowsCalls() noexcept { (void)_setmode(0, _O_BINARY); }

    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override {
        auto raw = [fd](char* into, std::size_t count) -> ssize_t {
            return _read(fd, into, clamp_count(count));
        };
        if (fd != 0) {
            return raw(static_cast<char*>(buffer), size);
        }
        return stdin_.read(static_cast<char*>(buffer), size, raw);
    }

    ssize_t pread(int /*fd*/, void* /*buffer*/, std::size_t /*size*/,
                  std::int64_t /*offset*/) noexcept override {
        return unsupported();
    }

    ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override {
        return _write(fd, buffer, clamp_count(size));
    }

    // The runtime's descriptors always block.
    int wait_ready(int /*fd*/, Readiness /*readiness*/) noexcept override { return 1; }

    // Every input is read through the folding above, so none counts as a file to seek in or to
    // copy without looking.
    std::optional<FileInfo> describe(int fd) noexcept override {
        struct _stat64 status {};
        if (_fstat64(fd, &status) != 0) {
            return std::nullopt;
        }
        FileInfo info;
        info.size = status.st_size;
        return info;
    }

    std::int64_t seek(int /*fd*/, std::int64_t /*offset*/, Whence /*whence*/) noexcept override {
        return unsupported();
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
    int pipe_size(int /*fd*/) noexcept override { return static_cast<int>(unsupported()); }
    int set_pipe_size(int /*fd*/, std::size_t /*size*/) noexcept override {
        return static_cast<int>(unsupported());
    }

  private:
    CrLfFolder stdin_;
};

}  // namespace

// Windows keeps the pages; nothing depends on their release.
void system_release_pages(char* /*block*/, std::size_t /*size*/) noexcept {}

SystemCalls& standard_system() noexcept {
    static WindowsCalls calls;
    return calls;
}

}  // namespace dropline
