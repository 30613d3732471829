// The streams of a run over a FakeSystem, as the program would find them, and a read block for
// the io units' tests to read through.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <span>
#include <vector>

#include "core/placement.hpp"
#include "fake_system.hpp"
#include "io/system_calls.hpp"

namespace dropline::testing {

// Standard input and output of `sys`, described by it.
inline Streams fake_streams(FakeSystem& sys) {
    return {sys,
            {STDIN_FILENO, sys.describe(STDIN_FILENO).value_or(FileInfo{})},
            {STDOUT_FILENO, sys.describe(STDOUT_FILENO).value_or(FileInfo{})}};
}

// A read block of `read_size` bytes and a page of `page` to spare, in storage it owns.
class ScratchBlock {
  public:
    ScratchBlock(std::size_t read_size, std::size_t page)
        : storage_(read_size + page), block_{storage_, read_size, page} {}
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    const ReadBlock& block() const noexcept { return block_; }

  private:
    std::vector<char> storage_;
    ReadBlock block_;
};

}  // namespace dropline::testing
