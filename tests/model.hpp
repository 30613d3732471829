// The reference the tests compare against: split the input into lines and erase one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dropline::testing {

inline std::string drop_line_model(std::string_view input, std::int64_t number) {
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        const std::size_t newline = input.find('\n');
        const std::size_t length = newline == std::string_view::npos ? input.size() : newline + 1;
        lines.push_back(input.substr(0, length));
        input.remove_prefix(length);
    }
    const auto count = static_cast<std::int64_t>(lines.size());
    const std::int64_t index = number > 0 ? number - 1 : count + number;
    if (number != 0 && index >= 0 && index < count) {
        lines.erase(lines.begin() + index);
    }
    std::string out;
    for (const auto line : lines) {
        out += line;
    }
    return out;
}

// Compares two byte strings and names the first difference rather than printing them whole.
inline ::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    auto around = [at](std::string_view text) {
        const std::size_t from = at < 20 ? 0 : at - 20;
        return ::testing::PrintToString(std::string(text.substr(std::min(from, text.size()), 40)));
    };
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
           << at << ": " << around(actual) << " against " << around(expected);
}

}  // namespace dropline::testing
