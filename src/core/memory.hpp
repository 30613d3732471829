// The seam for memory: every allocation and every page hint of the program goes through it, so
// that tests can fail any of them.
#pragma once

#include <cstddef>

namespace dropline {

// Resizes a block as realloc does, returning null on failure; a null block allocates and a
// size of 0 frees. Tests put a failing one here.
using Reallocate = void* (*)(void* block, std::size_t size) noexcept;

// Tells the system that the whole pages inside [block, block + size) hold nothing of value, so
// they stop counting towards the resident set. Their contents read as zero afterwards.
using ReleasePages = void (*)(char* block, std::size_t size) noexcept;

// The system's forms, defined with the platform's other calls.
void* system_reallocate(void* block, std::size_t size) noexcept;
void system_release_pages(char* block, std::size_t size) noexcept;

struct Memory {
    // Implicit, so that a test can hand over just its failing Reallocate.
    Memory(Reallocate resize = &system_reallocate,  // NOLINT(google-explicit-constructor)
           ReleasePages release_pages = &system_release_pages) noexcept
        : reallocate(resize), release(release_pages) {}

    Reallocate reallocate;
    ReleasePages release;
};

}  // namespace dropline
