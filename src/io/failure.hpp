// How a run went wrong: which stream failed and why, carried up to the code that reports it.
#pragma once

#include <cerrno>

namespace dropline {

struct Failure {
    enum class Kind {
        none,
        reading,          // `error` says why
        writing,          // `error` says why
        truncated,        // a regular input ended before the bytes planned on ("file truncated")
        out_of_memory,    // the lines held for a negative number do not fit
        input_is_output,  // the output would write into input not yet read
        changed,  // the file edited in place no longer ends where it was read to ("file changed")
    };

    Kind kind = Kind::none;
    int error = 0;  // the errno of a failed read or write, never 0; 0 for the other kinds

    // A call that failed without saying why is an I/O error, so that every failed read or write
    // has a reason to print.
    static Failure reading(int errno_value) noexcept { return {Kind::reading, known(errno_value)}; }
    static Failure writing(int errno_value) noexcept { return {Kind::writing, known(errno_value)}; }
    static Failure truncated() noexcept { return {Kind::truncated, 0}; }
    static Failure out_of_memory() noexcept { return {Kind::out_of_memory, 0}; }
    static Failure input_is_output() noexcept { return {Kind::input_is_output, 0}; }
    static Failure changed() noexcept { return {Kind::changed, 0}; }

    explicit operator bool() const noexcept { return kind != Kind::none; }

  private:
    static int known(int errno_value) noexcept { return errno_value != 0 ? errno_value : EIO; }
};

}  // namespace dropline
