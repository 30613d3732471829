// The seam for memory: every allocation of the program goes through it, so that tests can fail
// any of them. Blocks for reads start on a page boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace dropline {

// Resizes a block as realloc does, returning null on failure; a null block allocates and a
// size of 0 frees. Tests put a failing one here.
using Reallocate = void* (*)(void* block, std::size_t size) noexcept;

// The C runtime's heap.
inline void* system_reallocate(void* block, std::size_t size) noexcept {
    // A size of 0 releases the block; realloc's own meaning of it varies between runtimes.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

struct Memory {
    // Implicit, so that a test can hand over just its failing Reallocate.
    Memory(Reallocate resize = &system_reallocate) noexcept  // NOLINT(google-explicit-constructor)
        : reallocate(resize) {}

    Reallocate reallocate;
};

// The size of a system page, the unit of the kernel's copies.
inline constexpr std::size_t kPageSize = 4096;

// The first boundary of a `page` at or after `raw`: an allocation a page larger than needed
// holds its bytes from there.
inline char* page_start(void* raw, std::size_t page) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    return static_cast<char*>(raw) + (page - address % page) % page;
}

}  // namespace dropline
