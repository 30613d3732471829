// The block that reads land in, allocated once per run through the memory seam on a page
// boundary; a failed allocation is reported instead of thrown.
#pragma once

#include <cstddef>
#include <span>

#include "core/memory.hpp"
#include "core/page_block.hpp"

namespace dropline {

class ScratchBuffer {
  public:
    ScratchBuffer(std::size_t size, Memory memory) noexcept : block_(memory) {
        allocated_ = block_.resize(size, 0);
    }

    explicit operator bool() const noexcept { return allocated_; }
    std::span<char> span() noexcept { return {block_.data(), allocated_ ? block_.size() : 0}; }

  private:
    PageBlock block_;
    bool allocated_ = false;
};

}  // namespace dropline
