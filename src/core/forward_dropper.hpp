// The core of removal counted from the start: it takes blocks of any size and hands back the
// bytes to keep. It never touches a file descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/pieces.hpp"

namespace dropline {

class ForwardDropper {
  public:
    // target: the 1-based number of the line to leave out; 0 leaves every line in place.
    explicit ForwardDropper(std::uint64_t target) noexcept;

    // Takes the next block of input and returns the parts of it that are kept, valid until the
    // next call.
    Pieces feed(std::span<const char> block) noexcept;

    // True while the target line has not started: no byte seen so far is dropped.
    bool target_ahead() const noexcept { return state_ == State::before; }

    // True once the target line lies wholly behind: every further byte is kept.
    bool target_behind() const noexcept { return state_ == State::after; }

  private:
    enum class State { before, inside, after };

    std::uint64_t target_;
    std::uint64_t line_ = 1;  // before the target: the line that the next byte belongs to
    State state_;
    std::array<std::span<const char>, 2> kept_{};
};

}  // namespace dropline
