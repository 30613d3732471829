// The hop through a pair of stream sockets of the run's own: its setup, and the splices, peeks and
// reads that move its bytes.
#include "io/socket_hop.hpp"

#include <cerrno>

#include "core/check.hpp"
#include "io/pipe_moves.hpp"

namespace dropline {

SocketHop::SocketHop(SystemCalls& sys, std::size_t buffer, std::size_t least) noexcept : sys_(sys) {
    int fds[2] = {-1, -1};
    if (sys.open_socket_pair(fds) != 0) {
        return;
    }
    in_ = fds[0];
    out_ = fds[1];
    // The send buffer bounds a fill; the system may give less than asked (its cap), and a buffer
    // of less than `least` would make looks too small to pay.
    const int given = sys.set_send_buffer(in_, buffer);
    // A peek of an empty socket finds nothing to take, and says so; a system that cannot peek
    // at an offset refuses to set one.
    char byte = 0;
    if (given < 0 || static_cast<std::size_t>(given) < least || sys.set_nonblocking(in_) != 0 ||
        sys.set_peek_offset(out_, 0) != 0 || sys.peek(out_, &byte, 1) >= 0 || errno != EAGAIN) {
        close_pair();
        return;
    }
    usable_ = true;
}

SocketHop::~SocketHop() {
    close_pair();
}

void SocketHop::close_pair() noexcept {
    for (int* fd : {&in_, &out_}) {
        if (*fd >= 0) {
            (void)sys_.close(*fd);
            *fd = -1;
        }
    }
    usable_ = false;
}

ssize_t SocketHop::fill(int in, std::size_t size) noexcept {
    DROPLINE_CHECK(held_ == 0, "a fill starts from an empty socket");
    if (!usable_) {
        return -1;
    }
    // The socket end is non-blocking, and so the splice waits on neither side: the input is
    // waited for here. Once the wait has said that the input holds bytes, a splice that still
    // moves none into the empty socket is a refusal.
    bool waited = false;
    for (;;) {
        const Moved moved = splice_once(sys_, in, in_, size);
        if (moved.moved() || moved.kind == Moved::Kind::at_end) {
            held_ = moved.count;
            return static_cast<ssize_t>(moved.count);
        }
        if (moved.kind == Moved::Kind::would_block && !waited) {
            if (sys_.wait_ready(in, Readiness::readable) >= 0) {
                waited = true;
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
        }
        // Refused (pages that a socket may not send, EIO; no splice into a socket, EINVAL), or
        // failing: the reads that follow report what fails.
        usable_ = false;
        return -1;
    }
}

Failure SocketHop::copy_out(std::span<char> into, bool peek) noexcept {
    const ReadResult got = read_full(into, [&](std::span<char> rest) {
        for (;;) {
            const ssize_t count = peek ? sys_.peek(out_, rest.data(), rest.size())
                                       : sys_.read(out_, rest.data(), rest.size());
            if (count >= 0 || errno != EINTR) {
                return count >= 0 ? ReadResult{{}, static_cast<std::size_t>(count)}
                                  : ReadResult{Failure::reading(errno)};
            }
        }
    });
    if (!peek) {
        took_out(got.count);
    }
    if (got.failure) {
        return got.failure;
    }
    // The socket holds the bytes asked: one that gives fewer has failed.
    return got.count == into.size() ? Failure{} : Failure::reading(EIO);
}

void SocketHop::took_out(std::size_t count) noexcept {
    DROPLINE_CHECK(count <= held_, "the socket gives what it holds");
    held_ -= count;
}

Failure SocketHop::peek(std::size_t offset, std::span<char> into) noexcept {
    DROPLINE_CHECK(offset + into.size() <= held_, "a peek lies within the held bytes");
    // A peek moves the socket's peek offset on by what it copies, and taking bytes out moves it
    // back by as many, never below 0. Every look takes out all it peeked before the next peek,
    // so the offset stands at 0 where a peek starts, and is set only for one that starts on.
    if (offset != 0 && sys_.set_peek_offset(out_, offset) != 0) {
        return Failure::reading(errno);
    }
    return copy_out(into, true);
}

Failure SocketHop::take(std::span<char> into) noexcept {
    DROPLINE_CHECK(into.size() <= held_, "a read takes no more than is held");
    return copy_out(into, false);
}

Failure SocketHop::pass(int out, std::size_t count) noexcept {
    DROPLINE_CHECK(count <= held_, "a pass takes no more than is held");
    while (count > 0) {
        const Moved moved = splice_once(sys_, out_, out, count);
        if (moved.moved()) {
            took_out(moved.count);
            count -= moved.count;
        } else if (moved.kind == Moved::Kind::at_end) {
            return Failure::reading(EIO);
        } else if (moved.kind != Moved::Kind::would_block) {
            return Failure::writing(moved.error);
        } else if (sys_.wait_ready(out, Readiness::writable) < 0 && errno != EINTR) {
            // A non-blocking output that is full, and cannot be waited for.
            return Failure::writing(errno);
        }
    }
    return {};
}

Moved SocketHop::splice_into(int fd, std::size_t count) noexcept {
    DROPLINE_CHECK(count <= held_, "a hold takes no more than is held");
    const Moved moved = splice_once(sys_, out_, fd, count);
    if (moved.moved()) {
        took_out(moved.count);
    }
    return moved.kind == Moved::Kind::at_end ? Moved{Moved::Kind::failed, 0, EIO} : moved;
}

}  // namespace dropline
