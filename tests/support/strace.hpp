// Runs of the real binary under strace, which traces its calls and injects faults into them.
#pragma once

#include <string>
#include <vector>

namespace dropline::testing {

bool have_strace();

// The wrapper that runs the program under strace with these further options: following its
// children, quietly, and without LeakSanitizer, which cannot work under ptrace.
std::vector<std::string> under_strace(std::vector<std::string> options);

}  // namespace dropline::testing
