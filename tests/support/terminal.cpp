// Raw terminal settings in POSIX's own terms.
#include "terminal.hpp"

namespace dropline::testing {

// Edits only the struct it is given; a terminal changes once the caller applies it with tcsetattr.
void make_raw(termios& settings) {
    settings.c_iflag &=
        static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    settings.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
    settings.c_cflag |= CS8;
    // With ICANON off, these make a blocking read wait for at least one byte, with no timeout.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

}  // namespace dropline::testing
