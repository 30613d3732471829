// The store of removal counted from the end that holds the last lines in memory: the line
// window, fed by looks at a pipe, by reads and by bytes that were held elsewhere; all that the
// window lets go is written at once, so output follows input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_window.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/pipe_chain.hpp"
#include "io/pipe_look.hpp"
#include "removal/store.hpp"
#include "removal/strategies.hpp"

namespace dropline {

class WindowStore final : public Store {
  public:
    WindowStore(const Streams& streams, PipeLook& look, std::uint64_t distance,
                const Resources& resources) noexcept;

    // One look at the input, while the window holds less than a look sees, or else one read.
    Step step() noexcept override;

    // The bytes held, and the window itself for a store that takes them over.
    std::size_t held() const noexcept { return window_.held(); }
    LineWindow& window() noexcept { return window_; }

    // Bytes held elsewhere come back, in input order, each after those held: the next `count`
    // bytes seen by the last look; every byte the pipes hold. Fewer there is a failure.
    Failure take_seen(std::size_t count) noexcept;
    Failure take_pipes(PipeChain& pipes) noexcept;

    // At the end of the input: the held bytes but the target line go out.
    Failure finish() noexcept override;

  private:
    // A look, or nothing where it was refused and a read is to go on.
    bool look_step(Step& step) noexcept;
    // Fills the window's room with up to `count` bytes by `fill(room)`, which gives the count it
    // put there, and commits them, until `count` are in; a failure where `fill` brings none.
    template <typename Fill>
    Failure feed(std::size_t count, Fill&& fill) noexcept;

    const Streams& streams_;
    PipeLook& look_;
    LineWindow window_;
    // A read of a socket of records takes one record whole only where it has room for it: each
    // is given a whole read block, as a read counting from the start is, and no more, so that
    // whether a record fits never depends on where in a block the read lands.
    std::size_t least_;
};

}  // namespace dropline
