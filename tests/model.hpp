// The reference the tests compare against: split the input into lines and erase one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dropline::testing {

// Positive numbers count lines from the start and negative ones from the end; zero or a number out
// of range returns the input unchanged.
inline std::string drop_line_model(std::string_view input, std::int64_t number) {
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        const std::size_t newline = input.find('\n');
        // The newline stays with its line, so joining restores the exact bytes; an unterminated
        // tail counts as a line.
        const std::size_t length = newline == std::string_view::npos ? input.size() : newline + 1;
        lines.push_back(input.substr(0, length));
        input.remove_prefix(length);
    }
    const auto count = static_cast<std::int64_t>(lines.size());
    // With three lines, -1 gives index 2, and -4 gives -1, which the check below rejects.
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

}  // namespace dropline::testing
