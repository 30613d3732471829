// A chain of pipes of the run's own that hold bytes of the input in the kernel, within a budget
// that leaves the user's other pipes their size: bytes go in by splice or write, and leave from
// the front by the copy engine's splice, or its read where the kernel refuses that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "core/placement.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/pipe_look.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// What the pipes may take, decided by chain_budget() alone, from its shares in
// core/buffer_sizes.hpp: a share of the user's pipe limit, never more than the window may hold,
// and a share of the descriptors the process may open, two a pipe. One pipe of that share is the
// one that peek() copies through, the rest hold bytes.
struct ChainBudget {
    std::size_t pipes = 0;       // the most pipes of the chain, the peek's pipe beside them
    std::size_t pipe_bytes = 0;  // the size asked of each
    std::size_t bytes = 0;       // the most bytes of all of them together

    // Of use only where it holds a pipe beside the peek's.
    bool usable() const noexcept { return pipes >= 1; }
};
ChainBudget chain_budget(SystemCalls& sys, const BufferSizes& sizes) noexcept;

// The chain holds its bytes in input order, oldest first, in pipes_[first_ ...] for count_ of
// them: only the newest is filled, and each before it holds at least a byte. A pipe emptied at
// the front is kept for reuse while the chain holds others. Every pipe has the size asked. The
// peek's pipe, of the system's own size, serves peek() beside the budget's pipes.
class PipeChain {
  public:
    PipeChain(SystemCalls& sys, const ChainBudget& budget, Memory memory) noexcept;
    ~PipeChain();
    PipeChain(const PipeChain&) = delete;
    PipeChain& operator=(const PipeChain&) = delete;
    PipeChain(PipeChain&&) = delete;
    PipeChain& operator=(PipeChain&&) = delete;

    // False where the chain's entries could not be had.
    bool usable() const noexcept { return usable_; }
    // The bytes held.
    std::size_t held() const noexcept { return held_; }

    // Opens the pipe that peek() copies through, and pipes within the budget until `bytes`
    // written fit in those not yet filled; false where the budget or the system gives too few.
    [[nodiscard]] bool reserve(std::size_t bytes) noexcept;

    // Up to `count` bytes seen by the look are spliced out of the hop into the chain: the count
    // taken, fewer where the budget ends or a splice is refused.
    std::size_t take_seen(PipeLook& look, std::size_t count) noexcept;
    // The bytes are written into the chain: the count taken, fewer where the budget ends, and a
    // failure where a pipe of the chain takes none.
    struct Taken {
        std::size_t count = 0;
        Failure failure;
    };
    Taken write_in(std::span<const char> bytes) noexcept;

    // The first `count` bytes held leave the chain into `out`, or are dropped; a failure where
    // the chain holds fewer. They are spliced, or read and written through `scratch` where the
    // kernel refuses that (the copy engine, io/copy.hpp), and dropped into /dev/null, or read and
    // left where it cannot be had.
    Failure send(std::size_t count, const Stream& out, const ReadBlock& scratch) noexcept;
    Failure drop(std::size_t count, const ReadBlock& scratch) noexcept;
    // Reads the first into.size() bytes held into `into`; a failure where the chain holds fewer.
    Failure read_front(std::span<char> into) noexcept;
    // Copies up to into.size() of the first bytes held into `into`, and keeps them held (tee
    // into a pipe of its own, read back whole); the count, 0 where the copy cannot be had.
    ReadResult peek(std::span<char> into) noexcept;

  private:
    struct Pipe {
        int read = -1;
        int write = -1;
        std::size_t bytes = 0;
        bool full = false;  // it took no more: the next bytes go into a fresh pipe
    };

    Pipe& at(std::size_t i) const noexcept { return pipes_[(first_ + i) % budget_.pipes]; }
    // The newest pipe, a fresh one opened where it is full: null past the budget.
    Pipe* newest() noexcept;
    // Opens a pipe of the asked size into the entry; false where it cannot be had.
    bool open(Pipe& pipe) noexcept;
    // A pipe takes no more than the size asked, though the system may give it more (a page at
    // the least): the budget holds.
    std::size_t room(const Pipe& pipe) const noexcept { return budget_.pipe_bytes - pipe.bytes; }
    // `count` bytes went into the pipe.
    void took(Pipe& pipe, std::size_t count) noexcept;
    // After `count` bytes left the front pipe: an emptied one is kept for reuse.
    void taken_from_front(std::size_t count) noexcept;
    // Moves `count` bytes from the front into `out` by the copy engine.
    Failure move_out(std::size_t count, const Stream& out, const ReadBlock& scratch) noexcept;
#if defined(DROPLINE_CHECKS)
    void check_invariant() const noexcept;
#else
    void check_invariant() const noexcept {}
#endif

    SystemCalls& sys_;
    ChainBudget budget_;
    HeapArray<Pipe> pipes_;  // budget_.pipes entries, used circularly from first_
    std::size_t first_ = 0;
    std::size_t count_ = 0;   // pipes in the chain, the newest last
    std::size_t opened_ = 0;  // pipes open, those in the chain and those kept for reuse
    std::size_t held_ = 0;
    int peek_[2] = {-1, -1};     // the pipe that peek() copies through, had by reserve()
    std::size_t peek_room_ = 0;  // what it holds
    int discard_ = -1;           // /dev/null, for dropped bytes, once one is dropped
    bool discard_tried_ = false;
    bool usable_ = false;
};

}  // namespace dropline
