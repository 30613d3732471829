// What the rows of the real binary under faults share: the build they run against (tiny buffers,
// sanitizers), as CMake tells each of them, and the line numbers that several of them try.
#pragma once

#include <string>
#include <vector>

namespace dropline::testing {

#if defined(DROPLINE_TEST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(DROPLINE_TEST_TINY)
constexpr bool kTiny = true;
#else
constexpr bool kTiny = false;
#endif

const std::vector<std::string> kBothDirections = {"0", "2", "-1", "-2"};

// Counted this far back through a pipe of numbered lines, the last lines wait in pipes of the
// run's own: they are more than a look's worth, and well within the budget of those pipes.
constexpr const char* kHeldInPipes = kTiny ? "-2000" : "-100000";

}  // namespace dropline::testing
