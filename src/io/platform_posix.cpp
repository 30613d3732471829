// The portable POSIX platform, for every Unix but Linux: the POSIX.1-2008 calls alone.
#include "io/posix_calls.hpp"

namespace dropline {

SystemCalls& standard_system() noexcept {
    static PosixCalls calls;
    return calls;
}

Memory standard_memory() noexcept {
    return {};
}

}  // namespace dropline
