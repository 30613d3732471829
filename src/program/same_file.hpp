// The same-file rule: a run whose output could write onto input not yet read is refused before
// a byte is read or written. Its cases, and how each platform names a file, are in same_file.cpp.
#pragma once

#include "io/failure.hpp"
#include "io/system_calls.hpp"

namespace dropline {

// A regular file whose offset could not be read is a stream that failed, never one that cannot
// seek: where its reading or writing stands is unknown. The input is looked at first.
Failure unknown_offset(const Streams& streams) noexcept;

// True where the output can outgrow its input: it takes CR LF line ends, so each LF that gains a
// CR makes it longer than what was read.
bool output_can_outgrow_input(const Streams& streams) noexcept;

// The refusal ("input file is output file") when the output is the input file and a write could
// land on bytes not yet read, or the failure of the stream whose offset a check could not move
// or read. Needs both offsets known (unknown_offset).
Failure refuse_writes_into_unread_input(SystemCalls& sys, const Streams& streams) noexcept;

// True where a run that the refusal let go on writes into its own input file: both name one
// regular file by one lookup, the input has bytes left to read, and the output, not appending,
// starts at or before the input's offset. The run then edits the file in place (io/in_place.hpp).
bool edits_in_place(const Streams& streams) noexcept;

}  // namespace dropline
