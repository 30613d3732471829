// The program as a function: arguments in, exit status out, with every message it prints.
#pragma once

#include "core/memory.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// Runs dropline on standard input and output with the given argument vector.
int run(int argc, const char* const* argv, SystemCalls& sys, Memory memory = {}) noexcept;

}  // namespace dropline
