// An edit in place, where the output is the input file itself at or before the input's offset:
// bytes that would land where they already lie are passed over, and the file is cut at the end.
#pragma once

#include <cstdint>
#include <span>

#include "core/pieces.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// The output of a run as it trails the input. In an edit in place (Stream::in_place), bytes read
// from the very offset that the output has reached are not written back: the output's offset
// only moves past them, in one seek before its next write. Any other output writes them all.
class InPlaceOutput {
  public:
    explicit InPlaceOutput(const Streams& streams) noexcept;

    // True when the `length` bytes read from the input's offset `source` lie where the output
    // would write them next: they are passed over, and count as written.
    bool pass_over(std::int64_t source, std::uint64_t length) noexcept;

    // Writes the pieces of `block`, which was read from the input's offset `source`, but for
    // those that are passed over.
    Failure write(std::span<const char> block, std::int64_t source, Pieces pieces) noexcept;

    // Moves the output's offset past the bytes passed over; due before any other write to it.
    Failure catch_up() noexcept;

  private:
    const Streams& streams_;
    std::int64_t at_ = -1;   // where the output's next byte goes, in an edit in place
    std::int64_t owed_ = 0;  // bytes passed over that the output's offset has not moved past
};

// The end of an edit in place: the file is cut where the output's offset stands, so that it
// holds what lay before the output's start and what the output wrote, and no more. Where the
// output ends where reading ended, nothing was left out and nothing is cut. A file that no
// longer ends where its reading ended (another program wrote to it) is not cut: the run fails
// with Failure::changed, and a cut that the system refuses is a failure to write.
Failure cut_in_place(const Streams& streams) noexcept;

}  // namespace dropline
