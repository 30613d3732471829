// What removal counted from the end asks of a store of the last lines: one step at a time of
// looks and reads, each writing at once what lies before the last lines, and at the end of the
// input everything but the target line.
#pragma once

#include "io/failure.hpp"

namespace dropline {

// What one step of a store came to: the run goes on, or the input ended and the store is to
// finish; or it failed. `spilled`: the store could hold no more and handed its bytes to the
// window in memory, which holds them from then on.
struct Step {
    bool ended = false;
    Failure failure;
    bool spilled = false;
};

class Store {
  public:
    virtual Step step() noexcept = 0;
    virtual Failure finish() noexcept = 0;

  protected:
    Store() = default;
    ~Store() = default;
    Store(const Store&) = default;
    Store& operator=(const Store&) = default;
};

}  // namespace dropline
