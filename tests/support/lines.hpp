// The inputs the tests make of lines: numbered or not, padded to a width or by a rule of the line's
// number, of one fill or a cycling one, with a tail that has no newline.
#pragma once

#include <cstddef>
#include <string>

namespace dropline::testing {

// Line i, for each i from `first` on: `word` and i (unless not `numbered`), then `extra(i)` bytes
// of `fill(i)`, padded with them to `width` bytes where shorter, and a newline. `count` lines, or
// more until the text holds `at_least` bytes; then `tail`, which has no newline.
struct Lines {
    int count = 0;
    int first = 0;
    const char* word = "line ";
    bool numbered = true;
    std::size_t (*extra)(int) = [](int) { return std::size_t{0}; };
    char (*fill)(int) = [](int) { return '.'; };
    std::size_t width = 0;
    std::size_t at_least = 0;
    const char* tail = "";
};

inline std::string make_lines(const Lines& lines) {
    std::string text;
    for (int i = lines.first; i - lines.first < lines.count || text.size() < lines.at_least; ++i) {
        std::string line = lines.word;
        if (lines.numbered) {
            line += std::to_string(i);
        }
        line.append(lines.extra(i), lines.fill(i));
        if (line.size() < lines.width) {
            line.resize(lines.width, lines.fill(i));
        }
        text += line + '\n';
    }
    return text + lines.tail;
}

// `count` lines of "line " and their number, from 0.
inline std::string numbered_lines(int count) {
    return make_lines({.count = count});
}

}  // namespace dropline::testing
