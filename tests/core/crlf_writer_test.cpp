// The CR LF line ends of the Windows program's output, over every short input and every split
// into writes: the bytes are what folding CR LF into LF and then text mode would give.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/crlf_writer.hpp"
#include "model.hpp"

namespace dropline {
namespace {

std::string text_mode(const std::string& input) {
    return testing::expand_lf(testing::fold_crlf(input));
}

// Writes all of `input` through a writer in writes of `ask` bytes; raw writes take at most
// `raw_limit` bytes, and every third one fails with EINTR when `interrupt` is set.
std::string write_through(const std::string& input, std::size_t ask, std::size_t raw_limit,
                          bool interrupt) {
    CrLfWriter writer;
    std::string out;
    int calls = 0;
    auto raw = [&](const char* bytes, std::size_t size) -> ssize_t {
        if (interrupt && ++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        const std::size_t n = std::min(size, raw_limit);
        out.append(bytes, n);
        return static_cast<ssize_t>(n);
    };
    for (std::size_t pos = 0; pos < input.size(); pos += ask) {
        const std::size_t n = std::min(ask, input.size() - pos);
        EXPECT_EQ(writer.write(input.data() + pos, n, raw), static_cast<ssize_t>(n));
    }
    return out;
}

TEST(CrLfWriter, MatchesTextModeOnEveryShortInputAndSplit) {
    std::vector<std::string> inputs{""};
    for (std::size_t begin = 0; begin < inputs.size(); ++begin) {
        if (inputs[begin].size() < 7) {
            for (const char c : {'a', '\r', '\n', '\x1a'}) {
                inputs.push_back(inputs[begin] + c);
            }
        }
    }
    for (const auto& input : inputs) {
        for (const std::size_t ask : {1, 2, 3, 100}) {
            for (const std::size_t raw_limit : {1, 2, 5}) {
                for (const bool interrupt : {false, true}) {
                    ASSERT_EQ(write_through(input, ask, raw_limit, interrupt), text_mode(input))
                        << ::testing::PrintToString(input) << " ask " << ask << " raw "
                        << raw_limit;
                }
            }
        }
    }
}

// Inputs larger than the staging block, with LF alone, CR LF and lone CR mixed, so that
// inserted CRs fall on every side of a staging boundary.
TEST(CrLfWriter, LargeInputsAcrossStagingBoundaries) {
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        std::string input;
        for (int i = 0; i < 400000; ++i) {
            const auto pick = random() % 10;
            input += pick < 2 ? '\r' : pick < 4 ? '\n' : 'x';
        }
        EXPECT_EQ(write_through(input, random() % 300000 + 1, random() % 200000 + 1, false),
                  text_mode(input));
    }
}

TEST(CrLfWriter, AFailedRawWriteIsReported) {
    auto failing = [](const char*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    auto taking_nothing = [](const char*, std::size_t) -> ssize_t { return 0; };
    for (const std::string input : {"a\r\nb", "a\nb"}) {  // written straight, and staged
        CrLfWriter writer;
        EXPECT_EQ(writer.write(input.data(), input.size(), failing), -1) << input;
        EXPECT_EQ(errno, ENOSPC) << input;
        EXPECT_EQ(writer.write(input.data(), input.size(), taking_nothing), -1) << input;
        EXPECT_EQ(errno, EIO) << input;
    }
}

}  // namespace
}  // namespace dropline
