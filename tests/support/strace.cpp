// Runs of the real binary under strace: whether it is here, and the wrapper that runs it.
#include "strace.hpp"

#include <unistd.h>

namespace dropline::testing {

bool have_strace() {
    return access("/usr/bin/strace", X_OK) == 0;
}

std::vector<std::string> under_strace(std::vector<std::string> options) {
    std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq"};
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

}  // namespace dropline::testing
