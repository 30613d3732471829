// Conversion of the command-line argument into a signed line number.
#pragma once

#include <cstdint>
#include <string_view>

namespace dropline {

struct LineNumber {
    std::int64_t value = 0;  // 1 is the first line, -1 the last, 0 none
    bool saturated = false;  // the digits lay beyond the 64-bit range
};

// Reads the argument as atoi does: leading white space, one optional sign, then decimal digits up
// to the first other byte; no digits give 0. A value beyond the 64-bit range saturates.
LineNumber parse_line_number(std::string_view text) noexcept;

}  // namespace dropline
