// One run of the real binary over descriptors that the test holds: its status, what it wrote on
// standard error, and how long it took.
#pragma once

#include <string>

#include "process.hpp"

namespace dropline::testing {

// Runs with the given stdin and stdout (-1: closed) and returns the status and stderr.
struct Result {
    int status;
    std::string err;
    double seconds;
};

// Standard error, unless `options` gives one, goes to a file "err" in `dir` and is read back.
Result run_fds(const TempDir& dir, Launch options);

}  // namespace dropline::testing
