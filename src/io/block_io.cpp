// The read and write loops that every copy and scan is built on.
#include "io/block_io.hpp"

#include <algorithm>
#include <cerrno>

#include "core/buffer_sizes.hpp"
#include "core/crlf_writer.hpp"

namespace dropline {

namespace {

// Called with errno set by a failed read or write on fd. Returns no failure when the call is
// worth repeating: after EINTR, or after EAGAIN once fd is ready.
Failure retry_after_error(SystemCalls& sys, int fd, Readiness readiness) noexcept {
    // The readiness a call waits for also names its stream: readable gives a reading failure,
    // writable a writing one.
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
    // An interrupted wait counts as ready: the caller repeats its call, and if fd still has
    // nothing to give or take, EAGAIN leads back here. The errno tested and reported is the wait's
    // own, not the one saved above.
    if (sys.wait_ready(fd, readiness) < 0 && errno != EINTR) {
        return failure(errno);
    }
    return {};
}

}  // namespace

ReadResult read_some(SystemCalls& sys, const Stream& in, std::span<char> buffer) noexcept {
    for (;;) {
        bool cut = false;
        const ssize_t result = in.info.takes_whole_records()
                                   ? sys.read_record(in.fd, buffer.data(), buffer.size(), cut)
                                   : sys.read(in.fd, buffer.data(), buffer.size());
        // Tested before the result, so a record that was cut fails even where the call returned a
        // count of bytes.
        if (cut) {
            return {Failure::reading(EMSGSIZE)};
        }
        if (result >= 0) {
            return {{}, static_cast<std::size_t>(result)};
        }
        if (Failure failure = retry_after_error(sys, in.fd, Readiness::readable)) {
            return {failure};
        }
    }
}

// A failure in a later part returns that part's result, whose count is 0, so bytes already placed
// in the buffer go unreported.
ReadResult read_full(SystemCalls& sys, const Stream& in, std::span<char> buffer) noexcept {
    return read_full(buffer, [&](std::span<char> rest) { return read_some(sys, in, rest); });
}

ReadResult pread_all(SystemCalls& sys, int fd, std::span<char> buffer,
                     std::int64_t offset) noexcept {
    return read_full(buffer, [&](std::span<char> rest) -> ReadResult {
        // The rest shrinks as the buffer fills, so the difference in sizes is what has been read
        // so far: with 30 of 100 bytes in, the rest is 70 and the next read starts at offset + 30.
        const std::int64_t at = offset + static_cast<std::int64_t>(buffer.size() - rest.size());
        for (;;) {
            const ssize_t result = sys.pread(fd, rest.data(), rest.size(), at);
            if (result >= 0) {
                return {{}, static_cast<std::size_t>(result)};
            }
            if (Failure failure = retry_after_error(sys, fd, Readiness::readable)) {
                return {failure};
            }
        }
    });
}

ReadResult pread_all(SystemCalls& sys, int fd, const ReadBlock& block, std::span<char> want,
                     std::int64_t offset) noexcept {
    if (!block.direct) {
        return pread_all(sys, fd, want, offset);
    }
    // With pages of 4096, an offset of 5000 and 6000 bytes wanted, head is 904 and pages is 2:
    // 8192 bytes are read from offset 4096 into the memory 904 bytes before `want`. The block must
    // therefore have room on both sides of `want` for the whole pages.
    const std::size_t head = static_cast<std::size_t>(offset) % block.page;
    const std::size_t pages = (head + want.size() + block.page - 1) / block.page;
    const ReadResult read = pread_all(sys, fd, {want.data() - head, pages * block.page},
                                      offset - static_cast<std::int64_t>(head));
    if (read.failure) {
        return read;
    }
    // Takes off the bytes before `want` and those after it. In the example above, 8192 bytes read
    // count as 6000, 5000 as 4096, and 904 or fewer as 0, which the caller sees as the end of the
    // file.
    return {{}, std::min(read.count > head ? read.count - head : 0, want.size())};
}

// A failure part way leaves the earlier bytes written, and the caller is not told how many. Empty
// data makes no call at all.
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

Failure write_all_adding_crs(SystemCalls& sys, const Stream& out,
                             std::span<const char> data) noexcept {
    if (out.line_ends == nullptr || out.line_ends->needs_no_cr(data)) {
        if (out.line_ends != nullptr) {
            // This path goes round encode(), so the writer is told of the data here, before the
            // write and whether or not that succeeds.
            out.line_ends->wrote_unchanged(data);
        }
        return write_all(sys, out.fd, data);
    }
    // Staged on the stack where that takes the data in one write (a message, the usage line),
    // else in the writer's heap block, or on the stack still when it has none.
    char stack_staging[kCrLfStaging];
    std::span<char> staging = stack_staging;
    // Data made up of LFs alone doubles in size, so n bytes are sure to fit only where 2n plus the
    // slack is within the staging.
    if (data.size() > (sizeof stack_staging - kCrLfSlack) / 2) {
        if (const std::span<char> heap = out.line_ends->staging(); !heap.empty()) {
            staging = heap;
        }
    }
    while (!data.empty()) {
        const CrLfWriter::Encoded encoded = out.line_ends->encode(data, staging);
        if (Failure failure = write_all(sys, out.fd, staging.first(encoded.produced))) {
            return failure;
        }
        // Consumed counts bytes of data and produced counts bytes staged, which differ by the CRs
        // added, so each must be used on its own side.
        data = data.subspan(encoded.consumed);
    }
    return {};
}

Failure write_all_adding_crs(SystemCalls& sys, const Stream& out, Pieces pieces) noexcept {
    for (const std::span<const char> piece : pieces) {
        if (Failure failure = write_all_adding_crs(sys, out, piece)) {
            return failure;
        }
    }
    return {};
}

}  // namespace dropline
