// The program's reports of a failed read or write as the tests expect them, worded by the C
// library's strerror: each libc words its errors its own way (musl's EIO is "I/O error").
#pragma once

#include <cstring>
#include <string>

namespace dropline::testing {

// The report of a read of standard input that failed with `error`, ended by `line_end`.
inline std::string read_error(int error, const char* line_end = "\n") {
    return std::string("dropline: error reading 'standard input': ") + std::strerror(error) +
           line_end;
}

// The report of a write to standard output that failed with `error`, ended by `line_end`.
inline std::string write_error(int error, const char* line_end = "\n") {
    return std::string("dropline: error writing 'standard output': ") + std::strerror(error) +
           line_end;
}

}  // namespace dropline::testing
