// How a run went wrong: which stream failed and why, carried up to the code that reports it.
#pragma once

namespace dropline {

struct Failure {
    enum class Kind {
        none,
        reading,          // `error` says why, or the file ended before bytes planned on
        writing,          // `error` says why
        out_of_memory,    // the lines held for a negative number do not fit
        input_is_output,  // the output would write into input not yet read
    };

    Kind kind = Kind::none;
    int error = 0;  // errno; 0 for a regular input that was cut short ("file truncated")

    static Failure reading(int errno_value) noexcept { return {Kind::reading, errno_value}; }
    static Failure truncated() noexcept { return {Kind::reading, 0}; }
    static Failure writing(int errno_value) noexcept { return {Kind::writing, errno_value}; }
    static Failure out_of_memory() noexcept { return {Kind::out_of_memory, 0}; }
    static Failure input_is_output() noexcept { return {Kind::input_is_output, 0}; }

    explicit operator bool() const noexcept { return kind != Kind::none; }
};

}  // namespace dropline
