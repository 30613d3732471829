// The few operations whose form differs between operating systems.
#pragma once

#include <cstddef>

namespace dropline {

// Tells the system that the whole pages inside [block, block + size) hold nothing of value, so
// they stop counting towards the resident set. Their contents read as zero afterwards.
void release_pages(char* block, std::size_t size) noexcept;

}  // namespace dropline
