// A Reallocate for tests that succeeds a set number of times, then fails.
#pragma once

#include <cstdlib>

namespace dropline::testing {

// Fails from the FailFrom-th resize of a block on; a new block starts the count again.
template <int FailFrom>
void* failing_reallocate(void* block, std::size_t size) noexcept {
    static thread_local int calls = 0;
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    if (block == nullptr) {
        calls = 0;
    }
    return ++calls >= FailFrom ? nullptr : std::realloc(block, size);
}

}  // namespace dropline::testing
