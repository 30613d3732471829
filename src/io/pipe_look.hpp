// Looking at the bytes that wait in an input pipe without taking them (tee(2) into a pipe of the
// run's own, read back from there), and then passing them on, taking them in or skipping them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/pipe_moves.hpp"
#include "io/socket_hop.hpp"
#include "io/system_calls.hpp"
#include "io/uncut_reads.hpp"

namespace dropline {

// After each look, the caller accounts for every byte seen, in input order, with pass(), take()
// and skip(), before it looks again: tee does not wait while the input holds bytes, so bytes
// left there would only be seen again. Passed bytes go to the output by splice, without a copy;
// where the kernel refuses that, they are read and written, and looking ends with this one.
//
// The packet rule is kept here. A writer in packet mode (O_DIRECT) does not show on the reading
// end, and may take it up at any time. A splice into an output pipe carries a packet's mark
// there, so into a pipe every look reads back all it tee'd, up to a mark of the run's own after
// it: a packet anywhere in it ends a read short of the mark, the look is refused, and looking
// ends. A read of the input that meets a packet with less room left than the packet loses the
// rest of it, so every read of the input itself has room for all that the input pipe can hold
// (UncutReads).
//
// Where the hop serves (io/socket_hop.hpp), looks and reads go through it instead: the bytes move
// out of the input into the hop's socket without a copy, what is to be seen is copied out of it
// by a peek, at most peek_chunk bytes a look, and they leave it by splice into a pipe, or by a
// read, with no packet mark and no packet cut. A look is then never refused for packets, and
// nothing of it is read back but what the caller sees. It serves into an output pipe from the
// start, and into the pipes that hold lines once open_hop() is asked; where it fails (the kernel
// refuses to send the input's pages from a socket), looking and reading go on as above, from
// exactly where the hop stopped.
class PipeLook {
  public:
    PipeLook(const Streams& streams, const BufferSizes& sizes, Memory memory) noexcept;
    ~PipeLook();
    PipeLook(const PipeLook&) = delete;
    PipeLook& operator=(const PipeLook&) = delete;
    PipeLook(PipeLook&&) = delete;
    PipeLook& operator=(PipeLook&&) = delete;

    // True while the input can be looked at: it may be (may_look_through), a pipe and a buffer
    // for it could be had, and neither tee nor splice has been refused.
    bool usable() const noexcept { return usable_; }

    // Bytes of the input wait in the hop for the next look or read: it need not wait for input.
    bool holds_unseen() const noexcept { return hop_ && hop_->held() > seen_ - done_; }

    // Opens the hop where it is not open yet, for the looks and reads from now on; true where
    // it serves.
    bool open_hop() noexcept;
    // The rest of the input goes to the output pipe through the hop, unseen. Nothing where the
    // hop does not serve, and the rest is to be copied by looks or reads, from where it stopped.
    std::optional<Failure> relay_rest() noexcept;

    // The most bytes one look sees.
    std::size_t chunk() const noexcept { return chunk_; }

    struct Seen {
        std::span<const char> bytes;  // the bytes seen; empty where the look was refused
        std::size_t unseen = 0;       // bytes before `bytes` that were not looked at

        // Nothing of the input was taken, and a plain read is to take it: tee failed or found
        // the end of the input, or the input turned out to be in packets (and usable() is then
        // false), or the look saw no more than one packet could hold.
        bool refused() const noexcept { return bytes.empty(); }
    };

    // Waits for input and looks at up to chunk() bytes of it, or with `whole_pipe` up to half of
    // what the pipe of our own holds, where that is more; with `tail`, at only their last `tail`
    // bytes, where they are more, the others going to a discarding descriptor unseen, but into
    // an output pipe, where every byte that may be spliced is read back.
    Seen look(std::size_t tail = 0, bool whole_pipe = false) noexcept;

    // Reads up to into.size() bytes of the input, and never cuts a packet (see above): out of the
    // hop where it serves, else by a read of the input itself. The count is 0 only at the end of
    // the input. Not between a look and the accounting of what it saw, but through take(). A small
    // read may take a whole pipe's worth out of the input, and hand out the rest to the next ones.
    ReadResult read(std::span<char> into) noexcept;

    // The bytes that read() took out of the input and has not handed out yet, now handed out:
    // anything that takes the input from elsewhere than read() (a splice) takes them first.
    std::span<const char> take_read_ahead() noexcept;

    // The least tail worth looking at alone: a read of it tells a pipe in packets.
    std::size_t least_tail() const noexcept { return least_tail_; }

    // The next `count` bytes seen go to the output.
    Failure pass(std::size_t count) noexcept;
    // The next bytes seen are read into `into`; the count falls short only where the input no
    // longer holds them.
    ReadResult take(std::span<char> into) noexcept;
    // The next `count` bytes seen are taken out of the input and dropped.
    Failure skip(std::size_t count) noexcept;
    // The next bytes seen, up to `count`, are spliced into `fd`, a non-blocking pipe of the
    // run's own that holds them, and keep their pages: the splice's answer. At the end only where
    // the input no longer holds them (another reader took them); never through the hop.
    Moved hold(int fd, std::size_t count) noexcept;

  private:
    // The steps of a look, in order. The tee: up to `size` bytes of the input into the pipe of
    // our own, waiting for them; with `marked`, behind a byte of our own that holds the place of
    // the mark, taken back out. The count, or -1 where the pipe of our own can no longer serve.
    ssize_t tee_input(std::size_t size, bool marked) noexcept;
    // The mark: one byte of our own into the pipe of our own, after the tee'd bytes; false, and
    // looking ends, where it fails.
    bool write_mark() noexcept;
    // The unseen front: of the `total` bytes tee'd, all but the last `tail` leave the pipe of our
    // own into the discarding descriptor unread, where they need not be seen. Their count.
    std::size_t drop_unseen_front(std::size_t total, std::size_t tail) noexcept;
    // The read back: the `total` bytes tee'd, the `unseen` of them at the front gone, read from
    // the pipe of our own into the buffer with the mark after them; refused where a packet ends
    // the read short of the mark, or where no more than a packet is seen.
    Seen read_back(std::size_t total, std::size_t unseen) noexcept;

    // The buffer, had once tee is known to work; false, and looking ends, where it cannot be had.
    bool have_buffer() noexcept;
    // Reads the next bytes of the last look into `into` until it is full; the count falls short
    // only where the input no longer holds them.
    ReadResult read_input(std::span<char> into) noexcept;
    // The same for up to `count` of them, and at most widest_, into the buffer.
    ReadResult read_seen(std::size_t count) noexcept;
    // Reads exactly `count` bytes from the pipe of our own into `into`.
    Failure read_own(std::span<char> into) noexcept;
    // Looks through the hop; false where it no longer serves, and nothing was taken.
    bool look_through_hop(std::size_t tail, bool whole_pipe, Seen& seen) noexcept;
    // Where looks and reads go through the hop.
    bool through_hop() const noexcept { return hop_ && hop_->usable(); }
    // The next `count` bytes seen, in the hop, read a piece at a time, and written where `write`.
    Failure take_from_hop(std::size_t count, bool write) noexcept;
    // The pipe of our own serves no more: looks end, and reads go to the input itself.
    void give_up() noexcept { usable_ = false; }
    void close_pipe() noexcept;
    // Checks the invariants written beside the fields.
    void check_invariant() const noexcept;

    const Streams& streams_;
    Memory memory_;
    UncutReads uncut_;        // the reads of the input itself, where the hop does not serve
    int pipe_[2] = {-1, -1};  // the pipe of our own: both ends open, or neither
    int discard_ = -1;        // /dev/null for splices that drop bytes, or -1
    // Set once, where the pipe of our own is had: chunk_ <= widest_ <= capacity_, and capacity_
    // at least two of the largest pipe pages, so that the mark fits after a full tee.
    std::size_t capacity_ = 0;    // of the pipe of our own
    std::size_t chunk_ = 0;       // the most bytes of a look, but a whole_pipe one
    std::size_t widest_ = 0;      // the most bytes of a whole_pipe look, and of a read
    std::size_t least_tail_ = 0;  // the least tail that a look sees alone
    std::size_t least_read_ = 0;  // a whole packet: a look of no more is refused
    // Empty, or widest_ bytes and a byte for the mark.
    PageBlock buffer_;
    // The last look: unseen_ <= seen_, done_ <= seen_ <= widest_. The caller accounts for the
    // seen_ - done_ bytes left before it looks again, and before it reads.
    std::size_t seen_ = 0;         // bytes of the last look, its unseen front included
    std::size_t unseen_ = 0;       // of them, at its front, not read back
    std::size_t done_ = 0;         // of them, accounted for
    bool usable_ = false;          // look() may look: the pipe of our own is had
    bool marks_matter_ = false;    // the output is a pipe: every look is read back whole
    bool splice_refused_ = false;  // pass() reads and writes; usable_ is then false
    // The hop, where it was opened; had only with the pipe of our own, which takes over where it
    // fails. While in_hop_, the last look's seen_ - done_ bytes left wait at its front; after
    // them, bytes of its last fill that no look has seen yet, which the next look or read takes
    // before anything fills it again.
    std::optional<SocketHop> hop_;
    std::size_t peek_ = 0;  // the most bytes a look through the hop copies out
    bool in_hop_ = false;
    // A peek that failed with bytes in the hop: every read from then on reports it.
    Failure hop_failure_;
};

}  // namespace dropline
