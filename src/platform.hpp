// The few operations whose form differs between operating systems; each system has one source
// file that defines them.
#pragma once

#include <cstddef>

namespace dropline {

// Tells the system that the whole pages inside [block, block + size) hold nothing of value, so
// they stop counting towards the resident set. Their contents read as zero afterwards.
void release_pages(char* block, std::size_t size) noexcept;

// Runs the program on the process's own standard streams through the system's calls.
int run_on_standard_streams(int argc, const char* const* argv) noexcept;

}  // namespace dropline
