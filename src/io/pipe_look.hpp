// Looking at the bytes of an input pipe before they go on to an output pipe, through the hop
// (io/socket_hop.hpp), and then passing them on, taking them in or skipping them; and the reads
// of an input pipe, which never cut a packet.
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

// The packet rule is written here (counting from the start, the copy after the target keeps it
// by its own choice: removal/forward_stream.cpp, copy_rest). A writer in packet mode (O_DIRECT)
// does not show on the reading end, and may take it up at any time. A splice from a pipe into an
// output pipe carries a packet's mark there, and the output's reader then loses what does not fit
// its reads; a read of the input that meets a packet with less room left than the packet loses the
// rest of it. So:
// - no byte reaches an output pipe by splice but out of the hop, which leaves none marked;
// - a read of the input takes what the hop holds, where it serves, and otherwise reads the input
//   itself with room for all that the input pipe can hold (UncutReads).
//
// Looks are had where the hop serves, into an output pipe: the bytes move out of the input into
// the hop's socket without a copy, what is to be seen is copied out of it by a peek, at most
// peek_chunk bytes a look, and they leave it by splice into the output or a pipe that holds
// lines, or by a read. Into a file or a device a look buys nothing over a read (into a file the
// copy into the page cache costs the same either way; into /dev/null measured, the same or
// slower), and none is had. Where the hop cannot be had, or fails (the kernel refuses to send the
// input's pages from a socket), the input is read and written, from exactly where the hop
// stopped.
//
// After each look, the caller accounts for every byte seen, in input order, with pass(), take(),
// skip() and splice_into(), before it looks or reads again.
class PipeLook {
  public:
    PipeLook(const Streams& streams, const BufferSizes& sizes, Memory memory) noexcept;
    PipeLook(const PipeLook&) = delete;
    PipeLook& operator=(const PipeLook&) = delete;
    PipeLook(PipeLook&&) = delete;
    PipeLook& operator=(PipeLook&&) = delete;
    ~PipeLook() = default;

    // True while the input can be looked at: a pipe into an output pipe, where the hop serves
    // and its buffer could be had.
    bool usable() const noexcept { return usable_; }

    // Bytes of the input wait in the hop for the next look or read: it need not wait for input.
    bool holds_unseen() const noexcept { return hop_ && hop_->held() > seen_ - done_; }

    // The rest of the input goes to the output pipe through the hop, unseen. Nothing where the
    // hop does not serve, and the rest is to be read and written, from where it stopped.
    std::optional<Failure> relay_rest() noexcept;

    // The most bytes one look takes out of the input.
    std::size_t chunk() const noexcept { return chunk_; }

    struct Seen {
        std::span<const char> bytes;  // the bytes seen; empty where the look was refused
        std::size_t unseen = 0;       // bytes before `bytes` that were not looked at

        // Nothing of the input was taken, and a read is to take it: the hop found the end of the
        // input, or no longer serves (and usable() is then false).
        bool refused() const noexcept { return bytes.empty(); }
    };

    // Waits for input and looks at up to peek_chunk bytes of it, from where the last look ended;
    // with `tail`, where a fresh fill of the hop holds more, at only its last `tail` bytes, the
    // others at the front left unseen.
    Seen look(std::size_t tail = 0) noexcept;

    // Reads up to into.size() bytes of the input, and never cuts a packet (see above). The count
    // is 0 only at the end of the input. Not between a look and the accounting of what it saw.
    ReadResult read(std::span<char> into) noexcept;

    // Every byte that reads and looks took out of the input and did not hand out goes to the
    // output: anything that takes the input from elsewhere than read() (a splice) sends them
    // first. Not between a look and the accounting of what it saw.
    Failure pass_taken() noexcept;

    // The least tail worth looking at alone.
    std::size_t least_tail() const noexcept { return least_tail_; }

    // The next `count` bytes seen go to the output.
    Failure pass(std::size_t count) noexcept;
    // The next bytes seen are read into `into`, as many as it has room for.
    ReadResult take(std::span<char> into) noexcept;
    // The next `count` bytes seen are taken out of the input and dropped.
    Failure skip(std::size_t count) noexcept;
    // The next bytes seen, up to `count`, are spliced into `fd`, a non-blocking pipe of the
    // run's own that holds them, and keep their pages: the splice's answer, never at the end.
    Moved splice_into(int fd, std::size_t count) noexcept;

  private:
    // Checks the invariants written beside the fields.
    void check_invariant() const noexcept;

    const Streams& streams_;
    UncutReads uncut_;  // the reads of the input itself, where the hop does not serve
    // The hop, into an output pipe; looks are had while it serves.
    std::optional<SocketHop> hop_;
    std::size_t chunk_ = 0;       // the most bytes of one fill of the hop for a look
    std::size_t relay_ = 0;       // of one fill for relay_rest(): what the run asks of a pipe
    std::size_t peek_ = 0;        // the most bytes a look copies out: chunk_ >= peek_ > 0
    std::size_t least_tail_ = 0;  // the least tail that a look sees alone
    PageBlock buffer_;            // peek_ bytes, for what a look sees and what is taken out
    // The last look: unseen_ <= seen_, done_ <= seen_ <= chunk_; its seen_ - done_ bytes left
    // wait at the hop's front, and after them, bytes of its last fill that no look has seen
    // yet, which the next look or read takes before anything fills it again.
    std::size_t seen_ = 0;    // bytes of the last look, its unseen front included
    std::size_t unseen_ = 0;  // of them, at its front, not looked at
    std::size_t done_ = 0;    // of them, accounted for
    bool usable_ = false;
    // A peek that failed with bytes in the hop: every read from then on reports it.
    Failure hop_failure_;
};

}  // namespace dropline
