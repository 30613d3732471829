// A block of memory that starts on a page boundary, from the memory seam: the kernel copies
// into and out of such a buffer at full speed, where one a few bytes past a page is far slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory.hpp"

namespace dropline {

inline constexpr std::size_t kPageSize = 4096;

class PageBlock {
  public:
    explicit PageBlock(Memory memory) noexcept : memory_(memory) {}
    ~PageBlock() {
        if (raw_ != nullptr) {
            (void)memory_.reallocate(raw_, 0);
        }
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    PageBlock(PageBlock&&) = delete;
    PageBlock& operator=(PageBlock&&) = delete;

    // Resizes the block to `size` bytes, keeping its first `keep` of them. The allocation is a
    // page larger than asked for, and the bytes move when a reallocation lands at another
    // distance from a page boundary. False, with the block unchanged, when memory runs out.
    [[nodiscard]] bool resize(std::size_t size, std::size_t keep) noexcept {
        const std::size_t old_shift = shift();
        void* raw = memory_.reallocate(raw_, size + kPageSize);
        if (raw == nullptr) {
            return false;
        }
        raw_ = static_cast<char*>(raw);
        const std::size_t new_shift = shift();
        if (new_shift != old_shift && keep > 0) {
            std::memmove(raw_ + new_shift, raw_ + old_shift, keep);
        }
        size_ = size;
        return true;
    }

    char* data() const noexcept { return raw_ == nullptr ? nullptr : raw_ + shift(); }
    std::size_t size() const noexcept { return size_; }

  private:
    // Bytes from the allocation's start to the first page boundary in it.
    std::size_t shift() const noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(raw_);
        return (kPageSize - address % kPageSize) % kPageSize;
    }

    Memory memory_;
    char* raw_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace dropline
