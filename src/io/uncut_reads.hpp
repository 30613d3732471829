// Reads of the input itself, where no pipe of the run's own stands between it and the reader,
// that cut no packet of an input pipe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/memory.hpp"
#include "io/block_io.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// A writer in packet mode (O_DIRECT) does not show on a pipe's reading end, and may take it up
// at any time; a read that runs from plain bytes into a packet with less room left than the
// packet takes part of it, and the kernel drops the rest. So each read of an input pipe has room
// for all that the pipe can hold (uncut_read_room, core/buffer_sizes.hpp): where the caller's
// room is smaller, the read goes into a block of that size, and what the caller has no room for
// is handed out by the next reads. Any other input is read as read_some() reads it.
class UncutReads {
  public:
    UncutReads(const Streams& streams, Memory memory) noexcept
        : streams_(streams), memory_(memory) {}

    // Reads up to into.size() bytes of the input, as read_some() does, and never cuts a packet.
    ReadResult read(std::span<char> into) noexcept;
    // The same, but only where nothing is held and `into` has room for all that the input pipe
    // can hold, so that the read goes straight into it: nothing otherwise, and no read made.
    std::optional<ReadResult> read_direct(std::span<char> into) noexcept;

    // True while bytes taken from the input wait to be handed out: anything else that takes the
    // input (a look, a splice) waits for them.
    bool holds() const noexcept { return at_ < end_; }

    // Those bytes, now handed out.
    std::span<const char> take_held() noexcept;

  private:
    const Streams& streams_;
    Memory memory_;
    PageBlock block_;  // the bytes of the last read of the input, from at_ to end_ still held
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::size_t room_ = 0;  // the room that the last read_direct() found a read needs
};

}  // namespace dropline
