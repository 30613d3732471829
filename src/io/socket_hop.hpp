// The hop: a pair of connected stream sockets of the run's own that bytes of an input pipe pass
// through on their way to a pipe, by a splice in and a splice out, neither of which copies them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/pipe_moves.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// Why the hop keeps every byte, whatever the input's writer does:
// - a splice from a pipe into a stream socket takes each pipe buffer's bytes whole or in part,
//   and leaves the rest in the pipe: unlike a read, it never drops the rest of a packet;
// - a stream socket keeps no boundaries, so a peek or a read of it at any offset and of any
//   length takes exactly the bytes asked, and cuts nothing;
// - a splice out of a stream socket makes pipe buffers with no packet mark, so whoever reads the
//   pipe it goes to (the output's reader, or the run itself from a pipe that holds lines) gets
//   every byte whatever the room of its reads.
// So a byte that passed the hop may be spliced into any pipe, and what must be seen of it is
// copied out by a peek, in pieces as small as the caller likes, without a look at packets.
//
// Invariants: the socket holds exactly held() bytes, all of the input, in input order. Only
// fill() puts bytes in, and only into an empty socket, so the socket's send buffer is all the
// room a fill has, and a fill never waits on the run itself.
class SocketHop {
  public:
    // Opens the pair, with a send buffer of up to `buffer` bytes; usable() is false where the
    // system has no such sockets, they cannot be had, or their buffer holds less than `least`.
    SocketHop(SystemCalls& sys, std::size_t buffer, std::size_t least) noexcept;
    ~SocketHop();
    SocketHop(const SocketHop&) = delete;
    SocketHop& operator=(const SocketHop&) = delete;
    SocketHop(SocketHop&&) = delete;
    SocketHop& operator=(SocketHop&&) = delete;

    bool usable() const noexcept { return usable_; }
    std::size_t held() const noexcept { return held_; }

    // Waits for input pipe `in` and moves up to `size` of its bytes into the empty socket: the
    // count, 0 at the end of the input. -1 where the hop cannot serve (the kernel refuses to send
    // the input's pages from a socket, EIO, or has no splice into one): nothing was moved then,
    // and usable() is false from then on.
    ssize_t fill(int in, std::size_t size) noexcept;

    // Copies into.size() held bytes, from `offset` on, into `into`, and keeps them held. Before
    // the next peek, the caller takes out every byte up to the end of this one: the socket's peek
    // offset is then back at 0 (see peek()), and is set only for a peek that starts further on.
    Failure peek(std::size_t offset, std::span<char> into) noexcept;
    // Reads the first into.size() held bytes into `into`; they are held no more.
    Failure take(std::span<char> into) noexcept;
    // The first `count` held bytes go into pipe `out` by splice, waiting while it is full.
    Failure pass(int out, std::size_t count) noexcept;
    // Up to `count` of the first held bytes go into `fd`, a non-blocking pipe of the run's own:
    // the splice's answer, never at the end (the socket holds them: that is a failure, EIO).
    Moved splice_into(int fd, std::size_t count) noexcept;

  private:
    // `count` bytes left the front of the socket. A splice or read out that moves none, though
    // bytes are held, is a failure.
    void took_out(std::size_t count) noexcept;
    // Copies into.size() held bytes into `into` by peeks at the peek offset, or reads them out;
    // fewer is a failure.
    Failure copy_out(std::span<char> into, bool peek) noexcept;
    void close_pair() noexcept;

    SystemCalls& sys_;
    int in_ = -1;   // the end that fill() splices into: non-blocking, so that a fill never waits
                    // on a full send buffer
    int out_ = -1;  // the end that is peeked at, read and spliced from
    std::size_t held_ = 0;
    bool usable_ = false;
};

}  // namespace dropline
