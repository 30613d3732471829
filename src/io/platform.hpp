// The one entry to the operating system whose form differs between systems; each system has one
// source file that defines it, along with its page release.
#pragma once

#include "io/system_calls.hpp"

namespace dropline {

// The system's calls on the process's own standard streams, set up as the program needs them.
SystemCalls& standard_system() noexcept;

}  // namespace dropline
