// Allocate and release functions for tests: an allocation that fails from a set one on, and a
// pair that counts what the program asks of the heap.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.hpp"

namespace dropline::testing {

// Allocations since the last reset_allocations(), for failing_allocate.
inline thread_local int allocations_made = 0;

inline void reset_allocations() noexcept {
    allocations_made = 0;
}

// Fails the FailFrom-th allocation since the last reset_allocations(), and every one after it.
template <int FailFrom>
void* failing_allocate(std::size_t size) noexcept {
    return ++allocations_made >= FailFrom ? nullptr : std::malloc(size);
}

// What a run asked of the heap: how many blocks, and how many bytes at most at once.
struct HeapRecord {
    std::size_t allocations = 0;
    std::size_t live_bytes = 0;
    std::size_t peak_bytes = 0;
};
inline thread_local HeapRecord heap_record;

// Keeps each block's size in front of it, to keep the record.
inline constexpr std::size_t kCountedHeader = 64;

inline void* counting_allocate(std::size_t size) noexcept {
    char* raw = static_cast<char*>(std::malloc(size + kCountedHeader));
    if (raw == nullptr) {
        return nullptr;
    }
    HeapRecord& record = heap_record;
    ++record.allocations;
    std::memcpy(raw, &size, sizeof size);
    record.live_bytes += size;
    record.peak_bytes = std::max(record.peak_bytes, record.live_bytes);
    return raw + kCountedHeader;
}

inline void counting_release(void* block) noexcept {
    char* raw = static_cast<char*>(block) - kCountedHeader;
    std::size_t size = 0;
    std::memcpy(&size, raw, sizeof size);
    heap_record.live_bytes -= size;
    std::free(raw);
}

inline constexpr Memory counting_memory{&counting_allocate, &counting_release};

}  // namespace dropline::testing
