// The C runtime's heap behind the memory seam.
#include <cstdlib>

#include "core/memory.hpp"

namespace dropline {

void* system_reallocate(void* block, std::size_t size) noexcept {
    // A size of 0 releases the block; realloc's own meaning of it varies between runtimes.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

}  // namespace dropline
