// The CR LF folding of text-mode input, over every short input and every split into reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/crlf_folder.hpp"
#include "model.hpp"

namespace dropline {
namespace {

// Reads all of `input` through a folder, with raw reads of at most `raw_limit` bytes and
// requests of `ask` bytes; every third raw read fails with EINTR when `interrupt` is set.
std::string read_through(const std::string& input, std::size_t raw_limit, std::size_t ask,
                         bool interrupt) {
    CrLfFolder folder;
    std::size_t pos = 0;
    int calls = 0;
    auto raw = [&](char* buffer, std::size_t size) -> ssize_t {
        if (interrupt && ++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        const std::size_t n = std::min({size, raw_limit, input.size() - pos});
        std::memcpy(buffer, input.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
    };
    std::string out;
    std::string buffer(ask, '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        const ssize_t n = folder.read(buffer.data(), ask, raw);
        if (n == 0) {
            return out;
        }
        if (n > 0) {
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ADD_FAILURE() << "no end of input";
    return out;
}

TEST(CrLfFolder, MatchesTextModeOnEveryShortInputAndSplit) {
    std::vector<std::string> inputs{""};
    for (std::size_t begin = 0; begin < inputs.size(); ++begin) {
        if (inputs[begin].size() < 7) {
            for (const char c : {'a', '\r', '\n', '\x1a'}) {
                inputs.push_back(inputs[begin] + c);
            }
        }
    }
    for (const auto& input : inputs) {
        for (const std::size_t raw_limit : {1, 2, 3, 100}) {
            for (const std::size_t ask : {1, 2, 5}) {
                for (const bool interrupt : {false, true}) {
                    ASSERT_EQ(read_through(input, raw_limit, ask, interrupt),
                              testing::fold_crlf(input))
                        << ::testing::PrintToString(input) << " raw " << raw_limit << " ask "
                        << ask;
                }
            }
        }
    }
}

TEST(CrLfFolder, LargeInputsWithPairsAcrossStagingBoundaries) {
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        std::string input;
        for (int i = 0; i < 200000; ++i) {
            const auto pick = random() % 10;
            input += pick < 2 ? '\r' : pick < 4 ? '\n' : 'x';
        }
        EXPECT_EQ(read_through(input, random() % 100000 + 1, random() % 90000 + 1, false),
                  testing::fold_crlf(input));
    }
}

}  // namespace
}  // namespace dropline
