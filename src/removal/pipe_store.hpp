// The store of removal counted from the end that holds the last lines in pipes of the run's
// own, within a budget, where the window grows large on its way into an output pipe: only a
// look's copy of each held byte is made, and where the pipes can hold no more, their bytes spill
// into the window in memory, which goes on from there.
#pragma once

#include <cstdint>

#include "core/line_ledger.hpp"
#include "core/memory.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/pipe_chain.hpp"
#include "io/pipe_look.hpp"
#include "removal/store.hpp"
#include "removal/strategies.hpp"
#include "removal/window_store.hpp"

namespace dropline {

class PipeStore final : public Store {
  public:
    // Whether the window is to move into pipes now: it holds a look's worth, the input can be
    // looked at, and the output is a pipe. Into anything else the window in memory costs less:
    // the bytes are copied once either way, and the pipes add three moves of each.
    static bool wanted(const Streams& streams, const WindowStore& window,
                       const PipeLook& look) noexcept;

    PipeStore(const Streams& streams, PipeLook& look, WindowStore& window, std::uint64_t distance,
              const Resources& resources) noexcept;

    // Takes the window's bytes into the pipes, which then hold the lines. Not started, the
    // window untouched, where the budget, the pipes or their buffers cannot hold them and two
    // looks more; a failure only where it failed part-way.
    struct Started {
        bool started = false;
        Failure failure;
    };
    Started start() noexcept;

    // One look at the input: what lies before the last lines leaves the pipes, and the rest goes
    // in. Where the pipes can hold no more (the
    // budget, a pipe or a splice refused, a look that can no longer be had), their bytes and
    // what is left of the look spill into the window, and the step says so.
    Step step() noexcept override;

    // At the end of the input: every held byte but the target line's goes out.
    Failure finish() noexcept override;

  private:
    // The pipes' bytes, then `unseen` bytes of the last look go into the window.
    Step spill(std::size_t unseen) noexcept;
    // Where the input has nothing waiting, and at its end: the held bytes before the last lines
    // go out now, as the window would write them, cut exactly by peeks. Where the pipes cannot
    // show their front, they spill, and the step says so; a failed peek or send fails it.
    [[nodiscard]] Step flush() noexcept;
    // The chunks before the last lines go out in one move.
    Failure send_releasable() noexcept;

    const Streams& streams_;
    PipeLook& look_;
    WindowStore& window_;
    ChainBudget budget_;
    PipeChain pipes_;
    LineLedger ledger_;
    PageBlock buffer_;  // a look's worth and a page, for the flushes and the end
    // The same bytes, for the pipes' moves by read and write where the kernel refuses a splice:
    // nothing in them is kept across a send or a drop.
    ReadBlock scratch_;
};

}  // namespace dropline
