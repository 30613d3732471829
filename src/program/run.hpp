// The program as a function: arguments in, exit status out, with every message it prints.
#pragma once

#include "core/buffer_sizes.hpp"
#include "core/memory.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// Runs dropline on standard input and output with the given argument vector; tests give it
// their own memory and buffer sizes.
int run(int argc, const char* const* argv, SystemCalls& sys, Memory memory = {},
        const BufferSizes& sizes = default_buffer_sizes()) noexcept;

}  // namespace dropline
