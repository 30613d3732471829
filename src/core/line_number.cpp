// atoi-style parsing of the line number, saturating instead of wrapping.
#include "core/line_number.hpp"

#include <limits>

namespace dropline {

namespace {

constexpr bool is_space(char c) noexcept {
    // The six characters that isspace accepts in the C locale, compared directly so that the
    // current locale has no say.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace

LineNumber parse_line_number(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size() && is_space(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate the magnitude; the negative range reaches one further than the positive.
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t limit = negative ? max_positive + 1 : max_positive;
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tests magnitude * 10 + digit > limit without overflowing: after 922337203685477580, a 7
        // still fits the positive limit, while an 8 fits only after a minus sign.
        if (saturated || magnitude > (limit - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (saturated) {
        // Until here the magnitude holds just the digits read before the one that did not fit.
        magnitude = limit;
    }
    LineNumber result;
    result.saturated = saturated;
    // Negated while unsigned, where wrapping is defined: a magnitude of 2^63 stays 2^63 and
    // converts to the lowest int64_t, which negating a signed value could not reach.
    result.value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return result;
}

}  // namespace dropline
