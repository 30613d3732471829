// The CR LF line ends of the Windows program's output, over every short input and every split
// into writes and output blocks: the bytes are what folding CR LF into LF and then text mode
// would give.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "core/crlf_writer.hpp"
#include "core/memory.hpp"
#include "fake_system.hpp"
#include "io/block_io.hpp"
#include "model.hpp"

namespace dropline {
namespace {

std::string text_mode(const std::string& input) {
    return testing::expand_lf(testing::fold_crlf(input));
}

// Writes all of `input` to an output with CR LF line ends, in writes of `ask` bytes; the
// system's writes take at most `raw_limit` bytes, and every third one fails with EINTR when
// `interrupt` is set.
std::string write_through(const std::string& input, std::size_t ask, std::size_t raw_limit,
                          bool interrupt) {
    testing::FakeSystem sys;
    sys.write_limit = raw_limit;
    if (interrupt) {
        sys.inject = [](const char*, int count) { return count % 3 == 0 ? EINTR : 0; };
    }
    CrLfWriter writer;
    const Stream out{1, {}, &writer};
    for (std::size_t pos = 0; pos < input.size(); pos += ask) {
        const std::size_t n = std::min(ask, input.size() - pos);
        EXPECT_FALSE(write_all_adding_crs(sys, out, std::span<const char>{input.data() + pos, n}));
    }
    return sys.out;
}

// Encodes `input` into output blocks of `room` bytes at a time.
std::string encode_in_blocks(const std::string& input, std::size_t room) {
    CrLfWriter writer;
    std::string out;
    std::vector<char> block(room);
    for (std::span<const char> rest{input}; !rest.empty();) {
        const CrLfWriter::Encoded encoded = writer.encode(rest, block);
        EXPECT_GT(encoded.consumed, 0U);
        out.append(block.data(), encoded.produced);
        rest = rest.subspan(encoded.consumed);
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
        for (const std::size_t ask : {1U, 2U, 3U, 100U}) {
            for (const std::size_t raw_limit : {1U, 2U, 5U}) {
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
// inserted CRs fall on every side of a staging boundary and of a 16-byte step, into output
// blocks of every size.
TEST(CrLfWriter, LargeInputsAcrossStagingBoundaries) {
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        std::string input;
        const auto newlines = random() % 10;
        for (int i = 0; i < 400000; ++i) {
            const auto pick = random() % 40;
            input += pick < newlines ? '\r' : pick < 2 * newlines ? '\n' : 'x';
        }
        EXPECT_EQ(write_through(input, random() % 300000 + 1, random() % 200000 + 1, false),
                  text_mode(input));
        EXPECT_EQ(encode_in_blocks(input.substr(0, 20000), random() % 100 + 2),
                  text_mode(input.substr(0, 20000)));
    }
}

// Each kind of line end at every offset of a wide block, so that it falls on either side of each
// 16- and 32-byte step; with a CR LF pair cut by the end of a write, and by the end of output
// blocks large enough for the widest steps. An LF two bytes after a CR ("\rx\n") still needs
// its CR: in a step whose only LF it is, a CR's mark put one byte too far would cover it.
TEST(CrLfWriter, LineEndsAtEveryOffsetOfAWideBlock) {
    for (const std::string end : {"\n", "\r\n", "\r", "\n\n", "\r\r\n", "\n\r", "\rx\n"}) {
        for (std::size_t at = 0; at < 100; ++at) {
            std::string input(200, 'x');
            input.replace(at, end.size(), end);
            const std::string expected = text_mode(input);
            for (const std::size_t ask : {at + 1, std::size_t{200}}) {
                EXPECT_EQ(write_through(input, ask, 0, false), expected)
                    << ::testing::PrintToString(end) << " at " << at << " ask " << ask;
            }
            for (const std::size_t room :
                 {std::size_t{96}, std::size_t{97}, std::size_t{130}, std::size_t{400}}) {
                EXPECT_EQ(encode_in_blocks(input, room), expected)
                    << ::testing::PrintToString(end) << " at " << at << " room " << room;
            }
        }
    }
}

// A block whose encoding fits the writer's heap block, but not the stack block that stands in
// for it, goes out in one write; with no heap block to be had, in several with the same bytes.
TEST(CrLfWriter, StagesABlockInOneWriteWhereTheHeapHasRoom) {
    std::string input;
    while (input.size() < (kCrLfStaging + kCrLfBlock) / 3) {  // half again as much encoded
        input += "x\n";
    }
    ASSERT_GT(text_mode(input).size(), kCrLfStaging);
    ASSERT_LE(text_mode(input).size() + 2, kCrLfBlock);
    struct Case {
        const char* name;
        Memory memory;
        bool one_write;
    };
    const Case cases[] = {
        {"heap", Memory{}, true},
        {"no heap", Memory{[](std::size_t) noexcept -> void* { return nullptr; }}, false},
    };
    for (const Case& c : cases) {
        testing::FakeSystem sys;
        int writes = 0;
        sys.inject = [&writes](const char* call, int) {
            writes += std::strcmp(call, "write") == 0 ? 1 : 0;
            return 0;
        };
        CrLfWriter writer(c.memory);
        const Stream out{1, {}, &writer};
        EXPECT_FALSE(write_all_adding_crs(sys, out, std::span<const char>{input})) << c.name;
        EXPECT_EQ(sys.out, text_mode(input)) << c.name;
        EXPECT_EQ(writes == 1, c.one_write) << c.name << ": " << writes << " writes";
    }
}

// A text that the stack's staging takes in one write (a message, the usage line, the help) asks
// the heap for nothing; only a longer one is staged in the writer's heap block.
TEST(CrLfWriter, ShortTextsAreStagedOnTheStack) {
    static int allocations = 0;
    const Memory counting{[](std::size_t size) noexcept -> void* {
        ++allocations;
        return std::malloc(size);
    }};
    // The most bytes that the stack's staging encodes in one write, whatever their LFs.
    const std::size_t fits = (kCrLfStaging - 64) / 2;
    std::vector<std::string> texts = {"prog {line_number}\n", std::string(fits + 1, '\n')};
    if (fits > 0) {
        texts.push_back(std::string(fits - 1, 'x') + "\n");
    }
    for (const std::string& text : texts) {
        allocations = 0;
        testing::FakeSystem sys;
        CrLfWriter writer(counting);
        const Stream out{1, {}, &writer};
        EXPECT_FALSE(write_all_adding_crs(sys, out, std::span<const char>{text})) << text.size();
        EXPECT_EQ(sys.out, text_mode(text)) << text.size();
        EXPECT_EQ(allocations, text.size() > fits ? 1 : 0) << text.size();
    }
}

TEST(CrLfWriter, AFailedWriteIsReported) {
    for (const std::string input : {"a\r\nb", "a\nb"}) {  // written straight, and staged
        CrLfWriter writer;
        const Stream out{1, {}, &writer};
        testing::FakeSystem failing;
        failing.inject = [](const char*, int) { return ENOSPC; };
        const Failure failure = write_all_adding_crs(failing, out, std::span<const char>{input});
        EXPECT_EQ(failure.kind, Failure::Kind::writing) << input;
        EXPECT_EQ(failure.error, ENOSPC) << input;
        testing::FakeSystem taking_nothing;
        taking_nothing.zero_writes = 1;
        EXPECT_EQ(write_all_adding_crs(taking_nothing, out, std::span<const char>{input}).error,
                  EIO)
            << input;
    }
}

}  // namespace
}  // namespace dropline
