// Block I/O loops and the zero-copy paths with their fallback to read and write.
#include "streams.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "buffer_sizes.hpp"

namespace dropline {

namespace {

// Called with errno set by a failed read or write on fd. Returns no failure when the call is
// worth repeating: after EINTR, or after EAGAIN once fd is ready.
Failure retry_after_error(SystemCalls& sys, int fd, Readiness readiness) noexcept {
    const auto failure = [readiness](int error) {
        return readiness == Readiness::readable ? Failure::reading(error) : Failure::writing(error);
    };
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

enum class ZeroCopy { none, copy_file_range, splice, sendfile };

// The zero-copy call that moves data from one kind of file to another with the meaning of a
// copy: the bytes are copied or consumed before the call returns. Splicing or sending a file
// into a pipe or socket would queue references to its pages instead, so that a reader would see
// whatever the file holds later. Splicing from a socket or terminal would hold the output pipe
// locked while it waits for input.
ZeroCopy safe_zero_copy(FileKind from, FileKind to) noexcept {
    if (from == FileKind::regular && to == FileKind::regular) {
        return ZeroCopy::copy_file_range;
    }
    if (from == FileKind::pipe) {
        return ZeroCopy::splice;
    }
    if (from == FileKind::regular && to == FileKind::character_device) {
        return ZeroCopy::sendfile;
    }
    return ZeroCopy::none;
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

// Moves as much of `remaining` as the chosen call will; true when nothing is left to the plain
// loop.
bool try_zero_copy(SystemCalls& sys, ZeroCopy call, const Stream& in, const Stream& out,
                   std::int64_t* offset, std::uint64_t& remaining) noexcept {
    switch (call) {
        case ZeroCopy::copy_file_range:
            return zero_copy(
                [&](std::size_t n) { return sys.copy_file_range(in.fd, offset, out.fd, n); },
                remaining);
        case ZeroCopy::splice:
            return zero_copy([&](std::size_t n) { return sys.splice(in.fd, offset, out.fd, n); },
                             remaining);
        case ZeroCopy::sendfile:
            return zero_copy([&](std::size_t n) { return sys.sendfile(out.fd, in.fd, offset, n); },
                             remaining);
        case ZeroCopy::none:
            break;
    }
    return false;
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
        if (result > 0) {
            data = data.subspan(static_cast<std::size_t>(result));
            continue;
        }
        // A write that takes nothing would be repeated for ever.
        if (result == 0) {
            return Failure::writing(EIO);
        }
        if (Failure failure = retry_after_error(sys, fd, Readiness::writable)) {
            return failure;
        }
    }
    return {};
}

Failure copy_extent(SystemCalls& sys, const Stream& in, const Stream& out, Extent extent,
                    std::span<char> scratch) noexcept {
    std::uint64_t remaining = extent.length.value_or(std::numeric_limits<std::uint64_t>::max());
    std::int64_t offset = extent.offset.value_or(0);
    std::int64_t* const at = extent.offset ? &offset : nullptr;
    bool done = remaining == 0 || try_zero_copy(sys, safe_zero_copy(in.info.kind, out.info.kind),
                                                in, out, at, remaining);
    while (!done && remaining > 0) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, scratch.size()));
        std::size_t count = 0;
        if (Failure failure = at != nullptr
                                  ? read_at(sys, in.fd, scratch.first(want), offset, count)
                                  : read_some(sys, in.fd, scratch.first(want), count)) {
            return failure;
        }
        if (count == 0) {
            break;
        }
        if (Failure failure = write_all(sys, out.fd, scratch.first(count))) {
            return failure;
        }
        offset += static_cast<std::int64_t>(count);
        remaining -= count;
    }
    if (extent.length && remaining > 0) {
        return Failure::reading(Fault::file_truncated);
    }
    return {};
}

}  // namespace dropline
