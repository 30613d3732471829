// The look into an input pipe: tee into a pipe of the run's own, a read from there, and the
// splice, read or skip of what was seen.
#include "io/pipe_look.hpp"

#include <algorithm>
#include <cerrno>

#include "io/copy.hpp"

namespace dropline {

PipeLook::PipeLook(const Streams& streams, const BufferSizes& sizes, Memory memory) noexcept
    : streams_(streams), memory_(memory), least_read_(sizes.least_read) {
    if (!may_look_through(streams) || sizes.look_chunk == 0 || streams.sys.open_pipe(pipe_) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // A look sees at most what the pipe holds; a smaller one than asked only means more looks.
    // The mark after the tee'd bytes needs a second buffer besides the one that tee may fill to
    // the last: a pipe of fewer than two of the largest pages could hold one alone, and the
    // write of the mark would wait for ever.
    (void)streams.sys.set_pipe_size(pipe_[1], std::max(sizes.pipe_size, 2 * kLargestPipePage));
    const int capacity = streams.sys.pipe_size(pipe_[1]);
    if (capacity < 0 || static_cast<std::size_t>(capacity) < 2 * kLargestPipePage) {
        close_pipe();
        return;
    }
    capacity_ = static_cast<std::size_t>(capacity);
    chunk_ = std::min(sizes.look_chunk, capacity_);
    discard_ = streams.sys.open_discard();
    least_tail_ = std::max(2 * sizes.least_read, chunk_ / 128);
    usable_ = true;
}

PipeLook::~PipeLook() {
    close_pipe();
}

void PipeLook::close_pipe() noexcept {
    for (int* fd : {&pipe_[0], &pipe_[1], &discard_}) {
        if (*fd >= 0) {
            (void)streams_.sys.close(*fd);
            *fd = -1;
        }
    }
}

PipeLook::Seen PipeLook::look(std::size_t tail, bool whole_pipe) noexcept {
    seen_ = done_ = 0;
    if (!usable_) {
        return {true, {}};
    }
    // Only a tail that the buffer holds is read back; the rest goes unread.
    const bool wide = whole_pipe && discard_ >= 0 && tail >= least_tail_ && tail <= chunk_;
    SystemCalls& sys = streams_.sys;
    // A byte of our own holds a place in the pipe of our own while tee fills it, so that the
    // mark after the tee'd bytes always fits.
    if (!write_mark()) {
        return {true, {}};
    }
    ssize_t count = 0;
    for (;;) {
        count = sys.tee(streams_.in.fd, pipe_[1], wide ? std::max(chunk_, capacity_ / 2) : chunk_);
        if (count >= 0) {
            break;
        }
        if (errno == EAGAIN &&
            (sys.wait_ready(streams_.in.fd, Readiness::readable) >= 0 || errno == EINTR)) {
            continue;
        }
        if (errno != EINTR && errno != EAGAIN) {
            // Refused (ENOSYS, EINVAL), or failing: the reads that follow report what fails.
            usable_ = false;
            return {true, {}};
        }
    }
    // The buffer is had once tee is known to work. Without it, the bytes in the pipe of our own
    // are left there, and the input, of which nothing was taken, is read as before.
    if (count > 0 && !buffer_) {
        buffer_ = PageBlock(memory_, chunk_ + 1);
        if (!buffer_) {
            usable_ = false;
            return {true, {}};
        }
    }
    char held = 0;
    const ReadResult place = read_some(sys, Stream{pipe_[0], {}}, {&held, 1});
    if (place.failure || place.count != 1) {
        usable_ = false;
        return {true, {}};
    }
    const auto total = static_cast<std::size_t>(count);
    if (total == 0) {
        return {true, {}};
    }
    // The pipe of our own holds exactly these bytes and then the mark, and one read takes them
    // all, unless some are packets (a writer's O_DIRECT, which its reading end does not show,
    // and which it may take up at any time): a read then ends with a packet, short of the mark,
    // and a read of part of a packet of the input would lose the rest of it. So a short read
    // ends looking. A look of no more than a packet is not acted on either: a plain read takes
    // it whole.
    if (!write_mark()) {
        return {true, {}};
    }
    // Bytes that need not be seen leave the pipe of our own unread. Where that fails part-way,
    // what was not moved is read instead.
    std::size_t unseen = 0;
    if (tail >= least_tail_ && discard_ >= 0 && total > tail) {
        while (unseen < total - tail) {
            const ssize_t moved = sys.splice(pipe_[0], nullptr, discard_, total - tail - unseen);
            if (moved > 0) {
                unseen += static_cast<std::size_t>(moved);
            } else if (moved == 0 || errno != EINTR) {
                (void)sys.close(discard_);
                discard_ = -1;
                break;
            }
        }
    }
    const std::size_t wanted = total - unseen;
    if (wanted > chunk_) {
        // A wide look whose unseen bytes could not all be discarded: the input is read instead.
        usable_ = false;
        return {true, {}};
    }
    const ReadResult read = read_some(sys, Stream{pipe_[0], {}}, {buffer_.data(), wanted + 1});
    if (read.failure || read.count != wanted + 1) {
        packets_ = !read.failure;
        usable_ = false;
        return {true, {}};
    }
    if (wanted <= least_read_) {
        return {true, {}};
    }
    seen_ = total;
    return {false, {buffer_.data(), wanted}, unseen};
}

bool PipeLook::write_mark() noexcept {
    const char mark = '\n';
    for (;;) {
        const ssize_t written = streams_.sys.write(pipe_[1], &mark, 1);
        if (written == 1) {
            return true;
        }
        if (written == 0 || errno != EINTR) {
            usable_ = false;
            return false;
        }
    }
}

ReadResult PipeLook::read_input(std::span<char> into) noexcept {
    std::size_t got = 0;
    while (got < into.size()) {
        const ReadResult read = read_some(streams_.sys, streams_.in, into.subspan(got));
        if (read.failure) {
            return read;
        }
        if (read.count == 0) {
            break;
        }
        got += read.count;
    }
    return {{}, got};
}

ReadResult PipeLook::read_seen(std::size_t count) noexcept {
    return read_input({buffer_.data(), std::min(count, chunk_)});
}

Failure PipeLook::pass(std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    while (count > 0 && !splice_refused_) {
        const ssize_t moved = streams_.sys.splice(streams_.in.fd, nullptr, streams_.out.fd, count);
        if (moved > 0) {
            count -= static_cast<std::size_t>(moved);
            done_ += static_cast<std::size_t>(moved);
        } else if (moved == 0 || errno != EINTR) {
            // Refused, or failing: a read and a write carry on and report what fails.
            splice_refused_ = true;
            usable_ = false;
        }
    }
    while (count > 0) {
        const ReadResult read = read_seen(count);
        if (read.failure) {
            return read.failure;
        }
        if (Failure failure = write_all(streams_.sys, streams_.out, {buffer_.data(), read.count})) {
            return failure;
        }
        done_ += read.count;
        count = read.count == 0 ? 0 : count - read.count;
    }
    return {};
}

ReadResult PipeLook::take(std::span<char> into) noexcept {
    const ReadResult read = read_input(into.first(std::min(into.size(), seen_ - done_)));
    done_ += read.count;
    return read;
}

Failure PipeLook::skip(std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    while (count > 0) {
        const ReadResult read = read_seen(count);
        if (read.failure || read.count == 0) {
            return read.failure;
        }
        done_ += read.count;
        count -= read.count;
    }
    return {};
}

}  // namespace dropline
