// A heap buffer for block I/O, allocated through the memory seam, that reports a failed
// allocation instead of throwing.
#pragma once

#include <cstddef>
#include <span>

#include "core/memory.hpp"

namespace dropline {

class ScratchBuffer {
  public:
    ScratchBuffer(std::size_t size, Memory memory) noexcept
        : memory_(memory),
          data_(static_cast<char*>(memory.reallocate(nullptr, size))),
          size_(data_ == nullptr ? 0 : size) {}
    ~ScratchBuffer() {
        if (data_ != nullptr) {
            (void)memory_.reallocate(data_, 0);
        }
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ScratchBuffer(ScratchBuffer&&) = delete;
    ScratchBuffer& operator=(ScratchBuffer&&) = delete;

    explicit operator bool() const noexcept { return data_ != nullptr; }
    std::span<char> span() noexcept { return {data_, size_}; }

  private:
    Memory memory_;
    char* data_;
    std::size_t size_;
};

}  // namespace dropline
