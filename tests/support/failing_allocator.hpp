// Reallocate functions for tests: one that fails from a set allocation on, and one that counts
// what the program asks of the heap.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace dropline::testing {

// Allocations and resizes since the last reset_allocations(), for failing_reallocate.
inline thread_local int allocations_made = 0;

inline void reset_allocations() noexcept {
    allocations_made = 0;
}

// Fails the FailFrom-th allocation or resize since the last reset_allocations(), and every one
// after it.
template <int FailFrom>
void* failing_reallocate(void* block, std::size_t size) noexcept {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return ++allocations_made >= FailFrom ? nullptr : std::realloc(block, size);
}

// What a run asked of the heap: how many blocks, how many bytes at most at once, and how many
// bytes a resize of a live block may have moved.
struct HeapRecord {
    std::size_t allocations = 0;
    std::size_t live_bytes = 0;
    std::size_t peak_bytes = 0;
    std::size_t resized_bytes = 0;
};
inline thread_local HeapRecord heap_record;

// Keeps each block's size in front of it, to keep the record.
inline void* counting_reallocate(void* block, std::size_t size) noexcept {
    constexpr std::size_t header = 64;
    char* raw = block == nullptr ? nullptr : static_cast<char*>(block) - header;
    std::size_t old_size = 0;
    if (raw != nullptr) {
        std::memcpy(&old_size, raw, sizeof old_size);
    }
    HeapRecord& record = heap_record;
    if (size == 0) {
        record.live_bytes -= old_size;
        std::free(raw);
        return nullptr;
    }
    char* moved = static_cast<char*>(std::realloc(raw, size + header));
    if (moved == nullptr) {
        return nullptr;
    }
    if (raw == nullptr) {
        ++record.allocations;
    } else {
        record.resized_bytes += std::min(old_size, size);
    }
    std::memcpy(moved, &size, sizeof size);
    record.live_bytes = record.live_bytes - old_size + size;
    record.peak_bytes = std::max(record.peak_bytes, record.live_bytes);
    return moved + header;
}

}  // namespace dropline::testing
