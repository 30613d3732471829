// Removal counted from the end of a pipe where the window grows large: the held lines wait in
// pipes of the run's own, within a budget, and only a look's copy of them is read.
#pragma once

#include <cstdint>

#include "core/line_window.hpp"
#include "io/failure.hpp"
#include "io/pipe_look.hpp"
#include "removal/strategies.hpp"

namespace dropline {

// How holding in pipes went: the run ended there, well or not, or the held bytes are back in
// the window and the run goes on with it (the budget was reached, a pipe or its size could not
// be had, or the input can no longer be looked at), or it never started, the window untouched.
struct HeldOutcome {
    bool finished = false;
    Failure failure;
};

// Takes the window's bytes into pipes and goes on through looks while the pipes can hold what
// the window would; what lies before the last lines leaves the pipes by splice.
HeldOutcome hold_in_pipes(const Streams& streams, LineWindow& window, PipeLook& look,
                          std::uint64_t distance, const Resources& resources) noexcept;

}  // namespace dropline
