// The read and write loops that every copy and scan is built on.
#include "io/block_io.hpp"

#include <cerrno>

#include "core/page_block.hpp"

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

// True when the kernel copies slowly from `from` to `to`, both offsets into a page.
bool slow_copy(std::size_t from, std::size_t to) noexcept {
    const std::size_t ahead = (to + kPageSize - from) % kPageSize;
    return ahead >= 1 && ahead <= 31;
}

}  // namespace

std::span<char> ReadBuffer::placed(std::int64_t position, Destination to) const noexcept {
    // A buffer of a few bytes, as in tests, has no page to spare.
    if (block < kPageSize || bytes.size() < block + kPageSize) {
        return plain();
    }
    const auto in_page = static_cast<std::size_t>(position) % kPageSize;
    std::size_t at = in_page;
    if (to.page && slow_copy(at, *to.page)) {
        at = (at + kPageSize / 2) % kPageSize;
    }
    const std::size_t count = to.file && to.page ? block - *to.page : block - in_page;
    return bytes.subspan(at, count);
}

std::span<char> ReadBuffer::placed_for(std::int64_t position, std::size_t length) const noexcept {
    if (block < kPageSize || bytes.size() < block + kPageSize) {
        return plain().first(length);
    }
    return bytes.subspan(static_cast<std::size_t>(position) % kPageSize, length);
}

ReadResult read_some(SystemCalls& sys, int fd, std::span<char> buffer) noexcept {
    for (;;) {
        const ssize_t result = sys.read(fd, buffer.data(), buffer.size());
        if (result >= 0) {
            return {{}, static_cast<std::size_t>(result)};
        }
        if (Failure failure = retry_after_error(sys, fd, Readiness::readable)) {
            return {failure};
        }
    }
}

ReadResult read_at(SystemCalls& sys, int fd, std::span<char> buffer, std::int64_t offset) noexcept {
    std::size_t count = 0;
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
            return {failure};
        }
    }
    return {{}, count};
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

Failure write_all(SystemCalls& sys, int fd, const Pieces& pieces) noexcept {
    if (Failure failure = write_all(sys, fd, pieces.first)) {
        return failure;
    }
    return write_all(sys, fd, pieces.second);
}

}  // namespace dropline
