// Block I/O loops and the zero-copy paths with their fallback to read and write.
#include "streams.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "buffer_sizes.hpp"

namespace dropline {

namespace {

FileKind kind_of(SystemCalls& sys, int fd) noexcept {
    FileInfo info;
    return sys.describe(fd, info) == 0 ? info.kind : FileKind::other;
}

// Called with errno set by a failed read or write on fd. Returns no failure when the call is
// worth repeating: after EINTR, or after EAGAIN once fd is ready.
Failure retry_after_error(SystemCalls& sys, int fd, Readiness readiness) noexcept {
    const auto failure = readiness == Readiness::readable ? &Failure::reading : &Failure::writing;
    const int error = errno;
    if (error == EINTR) {
        return {};
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
        return failure(error);
    }
    if (sys.wait_ready(fd, readiness) < 0 && errno != EINTR) {
        return failure(errno);
    }
    return {};
}

// Runs one zero-copy call until `remaining` is moved or the input ends. Returns false when the
// kernel refused it before the end was reached: the plain loop then carries on from where it
// stopped and reports any real error with its proper stream. A first call that moves nothing
// is taken as a refusal too, since some files (in /proc, say) report no data this way.
template <class Call>
bool zero_copy(Call call, std::uint64_t& remaining) noexcept {
    const std::size_t chunk = default_buffer_sizes().zero_copy_chunk;
    bool moved = false;
    while (remaining > 0) {
        const ssize_t count =
            call(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk)));
        if (count > 0) {
            remaining -= static_cast<std::uint64_t>(count);
            moved = true;
        } else if (count == 0) {
            return moved;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

Failure read_some(SystemCalls& sys, int fd, std::span<char> buffer, std::size_t& count) noexcept {
    for (;;) {
        const ssize_t result = sys.read(fd, buffer.data(), buffer.size());
        if (result >= 0) {
            count = static_cast<std::size_t>(result);
            return {};
        }
        if (Failure failure = retry_after_error(sys, fd, Readiness::readable)) {
            return failure;
        }
    }
}

Failure read_at(SystemCalls& sys, int fd, std::span<char> buffer, std::int64_t offset,
                std::size_t& count) noexcept {
    count = 0;
    while (count < buffer.size()) {
        const ssize_t result = sys.pread(fd, buffer.data() + count, buffer.size() - count,
                                         offset + static_cast<std::int64_t>(count));
        if (result > 0) {
            count += static_cast<std::size_t>(result);
            continue;
        }
        if (result == 0) {
            break;
        }
        if (Failure failure = retry_after_error(sys, fd, Readiness::readable)) {
            return failure;
        }
    }
    return {};
}

Failure write_all(SystemCalls& sys, int fd, std::span<const char> data) noexcept {
    while (!data.empty()) {
        const ssize_t result = sys.write(fd, data.data(), data.size());
        if (result >= 0) {
            data = data.subspan(static_cast<std::size_t>(result));
            continue;
        }
        if (Failure failure = retry_after_error(sys, fd, Readiness::writable)) {
            return failure;
        }
    }
    return {};
}

Failure copy_rest(SystemCalls& sys, int in, int out, std::span<char> scratch) noexcept {
    const FileKind from = kind_of(sys, in);
    const FileKind to = kind_of(sys, out);
    std::uint64_t remaining = std::numeric_limits<std::uint64_t>::max();
    bool done = false;
    if (from == FileKind::regular && to == FileKind::regular) {
        done = zero_copy([&](std::size_t n) { return sys.copy_file_range(in, nullptr, out, n); },
                         remaining);
    }
    if (!done && (from == FileKind::pipe || to == FileKind::pipe)) {
        done = zero_copy([&](std::size_t n) { return sys.splice(in, nullptr, out, n); }, remaining);
    }
    if (!done && from == FileKind::regular) {
        done =
            zero_copy([&](std::size_t n) { return sys.sendfile(out, in, nullptr, n); }, remaining);
    }
    while (!done) {
        std::size_t count = 0;
        if (Failure failure = read_some(sys, in, scratch, count)) {
            return failure;
        }
        if (count == 0) {
            break;
        }
        if (Failure failure = write_all(sys, out, scratch.first(count))) {
            return failure;
        }
    }
    return {};
}

Failure copy_range(SystemCalls& sys, int in, std::int64_t offset, std::uint64_t length, int out,
                   std::span<char> scratch) noexcept {
    const FileKind to = kind_of(sys, out);
    bool done = length == 0;
    if (!done && to == FileKind::regular) {
        done = zero_copy([&](std::size_t n) { return sys.copy_file_range(in, &offset, out, n); },
                         length);
    }
    if (!done && to == FileKind::pipe) {
        done = zero_copy([&](std::size_t n) { return sys.splice(in, &offset, out, n); }, length);
    }
    if (!done) {
        done = zero_copy([&](std::size_t n) { return sys.sendfile(out, in, &offset, n); }, length);
    }
    while (!done && length > 0) {
        std::size_t count = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, scratch.size()));
        if (Failure failure = read_at(sys, in, scratch.first(want), offset, count)) {
            return failure;
        }
        if (count == 0) {
            break;
        }
        if (Failure failure = write_all(sys, out, scratch.first(count))) {
            return failure;
        }
        offset += static_cast<std::int64_t>(count);
        length -= count;
    }
    return {};
}

}  // namespace dropline
