// A heap buffer for block I/O that reports a failed allocation instead of throwing.
#pragma once

#include <cstdlib>
#include <span>

namespace dropline {

class ScratchBuffer {
  public:
    explicit ScratchBuffer(std::size_t size) noexcept
        : data_(static_cast<char*>(std::malloc(size))), size_(data_ == nullptr ? 0 : size) {}
    ~ScratchBuffer() { std::free(data_); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    explicit operator bool() const noexcept { return data_ != nullptr; }
    std::span<char> span() noexcept { return {data_, size_}; }

  private:
    char* data_;
    std::size_t size_;
};

}  // namespace dropline
