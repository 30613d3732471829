// The seam for memory: every allocation of the program goes through it, so that tests can fail
// any of them; the one kind of heap block the program holds, which may start on a page
// boundary, and an array of values kept in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace dropline {

// Hands out a block of `size` bytes, or null when there is none to be had. Tests put a failing
// one here.
using Allocate = void* (*)(std::size_t size) noexcept;
// Gives back a block that Allocate handed out; never null.
using Release = void (*)(void* block) noexcept;

// Asks for all the pages of a fresh block to be faulted in at once, where the first write to
// each would fault on its own; the bytes stay as they are. Only a hint: where it is not had, or
// the range is not whole pages (a tiny build's), the pages fault in as they are written. The
// platform supplies the system's (io/system_calls.hpp: standard_memory()).
using FaultIn = void (*)(void* bytes, std::size_t size) noexcept;

// The C runtime's heap.
inline void* system_allocate(std::size_t size) noexcept {
    return std::malloc(size);
}
inline void system_release(void* block) noexcept {
    std::free(block);
}
// No hint: the pages fault in as they are written.
inline void fault_in_as_written(void* /*bytes*/, std::size_t /*size*/) noexcept {}

struct Memory {
    // Implicit, so that a test can hand over just its failing Allocate.
    constexpr Memory(Allocate allocator = &system_allocate,  // NOLINT(google-explicit-constructor)
                     Release releaser = &system_release,
                     FaultIn faulter = &fault_in_as_written) noexcept
        : allocate(allocator), release(releaser), fault_in(faulter) {}

    Allocate allocate;
    Release release;
    FaultIn fault_in;
};

// The first boundary of a `page` at or after `raw`: an allocation a page larger than needed
// holds its bytes from there.
inline char* page_start(void* raw, std::size_t page) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    return static_cast<char*>(raw) + (page - address % page) % page;
}

// A block of the heap whose `size` bytes start on a boundary of `page`: it asks the seam for a
// page more than that, and gives the allocation back when it goes. Empty when the allocation
// failed.
class PageBlock {
  public:
    PageBlock() noexcept = default;
    PageBlock(Memory memory, std::size_t size, std::size_t page) noexcept
        : PageBlock(memory, memory.allocate(size + page), size, page) {}
    // Bytes wherever the heap puts them, with no page to start on and so no slack.
    PageBlock(Memory memory, std::size_t size) noexcept
        : PageBlock(memory, memory.allocate(size), size, 0) {}
    ~PageBlock() { reset(); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    PageBlock(PageBlock&& other) noexcept
        : memory_(other.memory_),
          raw_(std::exchange(other.raw_, nullptr)),
          bytes_(std::exchange(other.bytes_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    PageBlock& operator=(PageBlock&& other) noexcept {
        if (this != &other) {
            reset();
            memory_ = other.memory_;
            raw_ = std::exchange(other.raw_, nullptr);
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    explicit operator bool() const noexcept { return raw_ != nullptr; }
    char* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }

  private:
    PageBlock(Memory memory, void* raw, std::size_t size, std::size_t page) noexcept
        : memory_(memory),
          raw_(raw),
          bytes_(raw == nullptr ? nullptr
                 : page == 0    ? static_cast<char*>(raw)
                                : page_start(raw, page)),
          size_(raw == nullptr ? 0 : size) {}

    void reset() noexcept {
        if (raw_ != nullptr) {
            memory_.release(std::exchange(raw_, nullptr));
        }
        bytes_ = nullptr;
        size_ = 0;
    }

    Memory memory_;
    void* raw_ = nullptr;
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// `count` values of T in one block of the heap, made when it is had and ended when it goes. Empty
// when the allocation failed.
template <typename T>
class HeapArray {
  public:
    HeapArray() noexcept = default;
    HeapArray(Memory memory, std::size_t count) noexcept : block_(memory, count * sizeof(T)) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (block_) {
            for (std::size_t i = 0; i < count; ++i) {
                ::new (static_cast<void*>(block_.data() + i * sizeof(T))) T();
            }
            count_ = count;
        }
    }
    ~HeapArray() { end_all(); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    HeapArray(HeapArray&& other) noexcept
        : block_(std::move(other.block_)), count_(std::exchange(other.count_, 0)) {}
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            end_all();
            block_ = std::move(other.block_);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    explicit operator bool() const noexcept { return static_cast<bool>(block_); }
    T* data() const noexcept { return std::launder(reinterpret_cast<T*>(block_.data())); }
    std::size_t size() const noexcept { return count_; }
    T& operator[](std::size_t i) const noexcept { return data()[i]; }

  private:
    void end_all() noexcept {
        for (std::size_t i = 0; i < count_; ++i) {
            data()[i].~T();
        }
        count_ = 0;
    }

    PageBlock block_;
    std::size_t count_ = 0;
};

}  // namespace dropline
