// Feeding the line window from what is not a read into its room: the rest of a look at a pipe,
// bytes already in memory, and the bytes held in pipes; each hands what the window lets go to
// the output at once.
#pragma once

#include <cstddef>
#include <span>

#include "core/line_window.hpp"
#include "io/block_io.hpp"
#include "io/failure.hpp"
#include "io/held_pipes.hpp"
#include "io/pipe_look.hpp"

namespace dropline {

// Takes the next `count` bytes seen by the last look into the window; `ended` tells that the
// input no longer held them: another reader took them.
Failure take_look_into_window(const Streams& streams, LineWindow& window, PipeLook& look,
                              std::size_t count, bool& ended) noexcept;

// Copies `bytes`, which follow those held, into the window.
Failure copy_into_window(const Streams& streams, LineWindow& window,
                         std::span<const char> bytes) noexcept;

// Reads every byte that the pipes hold into the window.
Failure empty_pipes_into_window(const Streams& streams, LineWindow& window,
                                HeldPipes& pipes) noexcept;

}  // namespace dropline
