// The reference the tests compare against: split the input into lines and erase one.
#pragma once

#include <cstddef>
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
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    }
    std::string out;
    for (const auto line : lines) {
        out += line;
    }
    return out;
}

// The bytes of the last `count` lines of the input (all of it when it has fewer): what a window
// counting from the end must hold at the least.
inline std::size_t last_lines_size(std::string_view input, std::uint64_t count) {
    std::size_t start = input.size();
    // A final newline ends the last line rather than opening one.
    std::size_t search = start > 0 && input.back() == '\n' ? start - 1 : start;
    for (std::uint64_t line = 0; line < count; ++line) {
        const std::size_t newline =
            search == 0 ? std::string_view::npos : input.rfind('\n', search - 1);
        if (newline == std::string_view::npos) {
            return input.size();
        }
        start = newline + 1;
        search = newline;
    }
    return input.size() - start;
}

// What a C runtime's text mode makes of input: each CR directly followed by LF becomes that LF.
inline std::string fold_crlf(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '\r' || i + 1 == input.size() || input[i + 1] != '\n') {
            out += input[i];
        }
    }
    return out;
}

// What text mode makes of output: each LF is written as CR LF.
inline std::string expand_lf(std::string_view output) {
    std::string out;
    for (const char c : output) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace dropline::testing
