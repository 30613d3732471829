// Terminals that pass on exactly the bytes written into them, for runs into or out of one.
#pragma once

#include <termios.h>

namespace dropline::testing {

// Raw terminal settings, as cfmakeraw gives them, in POSIX's own terms: no line editing, no
// echo, no signals from keys, no translation of bytes on the way in or out.
void make_raw(termios& settings);

}  // namespace dropline::testing
