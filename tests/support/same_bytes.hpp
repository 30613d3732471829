// A byte-string comparison for tests that names the first difference instead of printing both.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace dropline::testing {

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
