// The two filtering cores and their helpers, fed blocks of every small size and compared with
// the line model over every short input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/forward_dropper.hpp"
#include "core/line_number.hpp"
#include "core/line_window.hpp"
#include "core/newlines.hpp"
#include "failing_allocator.hpp"
#include "model.hpp"

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::failing_reallocate;

void append(std::string& out, const Pieces& pieces) {
    out.append(pieces.first.data(), pieces.first.size());
    out.append(pieces.second.data(), pieces.second.size());
}

std::string run_forward(std::string_view input, std::uint64_t target, std::size_t block) {
    ForwardDropper dropper(target);
    std::string out;
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        append(out, dropper.feed(input.substr(pos, block)));
    }
    return out;
}

BufferSizes window_sizes(std::size_t block, std::size_t initial) {
    BufferSizes sizes = default_buffer_sizes();
    sizes.io_block = block;
    sizes.window_initial = initial;
    return sizes;
}

// Feeds the window as the streaming driver does: reads of at most `block` bytes into room().
// When the window gives up, `consumed` tells how much of the input it had taken.
std::string run_window(std::string_view input, std::uint64_t distance, const BufferSizes& sizes,
                       Memory memory = {}, bool* grew_out = nullptr,
                       std::size_t* consumed = nullptr) {
    LineWindow window(distance, sizes, memory);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        if (!window.reserve()) {
            if (grew_out != nullptr) {
                *grew_out = false;
            }
            if (consumed != nullptr) {
                *consumed = pos;
            }
            return out;
        }
        const std::span<char> room = window.room();
        const std::size_t take = std::min(room.size(), input.size() - pos);
        if (take == 0) {
            break;
        }
        std::memcpy(room.data(), input.data() + pos, take);
        pos += take;
        append(out, window.commit(take));
    }
    append(out, window.finish());
    return out;
}

// Every string over {a, CR, LF} up to a length, as a growing counter in base 3.
std::vector<std::string> all_short_inputs(std::size_t max_length) {
    std::vector<std::string> inputs{""};
    const char alphabet[] = {'a', '\n', '\r'};
    for (std::size_t begin = 0; begin < inputs.size(); ++begin) {
        if (inputs[begin].size() == max_length) {
            continue;
        }
        for (const char c : alphabet) {
            inputs.push_back(inputs[begin] + c);
        }
    }
    return inputs;
}

TEST(Cores, MatchTheModelOnEveryShortInputAndSplit) {
    const auto inputs = all_short_inputs(8);
    for (const std::size_t block : {1, 2, 3, 7}) {
        for (std::int64_t number = -10; number <= 10; ++number) {
            for (const auto& input : inputs) {
                const std::string expected = drop_line_model(input, number);
                const std::string actual =
                    number >= 0 ? run_forward(input, static_cast<std::uint64_t>(number), block)
                                : run_window(input, static_cast<std::uint64_t>(-number),
                                             window_sizes(block, block % 4 + 1));
                ASSERT_EQ(actual, expected)
                    << "input \"" << input << "\" number " << number << " block " << block;
            }
        }
    }
}

// A page release that leaves garbage behind, as a system may: any live byte among the released
// ones would show.
void poison_pages(char* block, std::size_t size) noexcept {
    std::memset(block, '#', size);
}

// Random inputs with long and short lines, through a window that hands back discarded pages
// at once: live bytes must never be among them.
TEST(Cores, WindowKeepsItsBytesWhileDiscardedPagesAreReleased) {
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        std::string input;
        const std::size_t lines = random() % 200;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::size_t length = random() % 4 == 0 ? random() % 20000 : random() % 40;
            input.append(length, static_cast<char>('a' + i % 26));
            input += '\n';
        }
        input.append(random() % 3000, 'z');
        const auto distance = static_cast<std::int64_t>(random() % 12 + 1);
        BufferSizes sizes = window_sizes(random() % 9000 + 1, random() % 5000 + 1);
        sizes.window_step_from = 1;
        sizes.window_step = 1;
        for (const Memory memory : {Memory{}, Memory{&system_reallocate, &poison_pages}}) {
            ASSERT_EQ(run_window(input, static_cast<std::uint64_t>(distance), sizes, memory),
                      drop_line_model(input, -distance))
                << "round " << round;
        }
    }
}

TEST(Cores, ForwardReportsWhenTheTargetIsBehind) {
    ForwardDropper dropper(2);
    EXPECT_FALSE(dropper.passed());
    (void)dropper.feed(std::string_view{"one\ntw"});
    EXPECT_FALSE(dropper.passed());
    const Pieces kept = dropper.feed(std::string_view{"o\nthree\n"});
    EXPECT_TRUE(dropper.passed());
    EXPECT_EQ(std::string(kept.first.data(), kept.first.size()), "three\n");
    EXPECT_TRUE(ForwardDropper(0).passed());
}

TEST(Cores, ForwardCountsPastTheThirtyTwoBitRange) {
    // Far more newlines than 2^32 would be slow to feed; a block repeated over and over is not.
    const std::string block(1 << 20, '\n');
    const std::uint64_t target = (std::uint64_t{1} << 32) + 3;
    ForwardDropper dropper(target);
    std::uint64_t lines = 0;
    while (lines + block.size() < target) {
        const Pieces kept = dropper.feed(block);
        ASSERT_EQ(kept.first.size(), block.size());
        lines += block.size();
    }
    const Pieces kept = dropper.feed(block);
    EXPECT_EQ(kept.first.size() + kept.second.size(), block.size() - 1);
    EXPECT_EQ(kept.first.size(), target - lines - 1);
}

TEST(Newlines, CountAndLocateAgreeWithAPlainScan) {
    std::mt19937 random(7);
    for (const std::size_t length : {0, 1, 15, 16, 17, 255, 4095, 4096, 4097, 5000, 70000}) {
        for (const int percent : {0, 3, 50, 100}) {
            std::string block(length, 'x');
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < length; ++i) {
                if (static_cast<int>(random() % 100) < percent) {
                    block[i] = '\n';
                    positions.push_back(i);
                }
            }
            ASSERT_EQ(count_newlines(block), positions.size()) << length << " " << percent;
            for (std::size_t nth = 1; nth <= positions.size(); nth += 1 + nth / 3) {
                ASSERT_EQ(find_nth_newline(block, nth), positions[nth - 1]);
                ASSERT_EQ(find_nth_newline_from_end(block, nth), positions[positions.size() - nth]);
            }
            EXPECT_EQ(find_nth_newline(block, positions.size() + 1), kNoNewline);
            EXPECT_EQ(find_nth_newline_from_end(block, positions.size() + 1), kNoNewline);
            EXPECT_EQ(find_nth_newline(block, 0), kNoNewline);
        }
    }
}

TEST(LineNumber, ReadsLikeAtoiAndSaturates) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* text;
        std::int64_t value;
        bool saturated;
    } cases[] = {
        {"", 0, false},
        {"+", 0, false},
        {"-", 0, false},
        {"abc", 0, false},
        {"--5", 0, false},
        {"+-3", 0, false},
        {"- 3", 0, false},
        {"3", 3, false},
        {"+4", 4, false},
        {" 2", 2, false},
        {"2 ", 2, false},
        {" \t\n\v\f\r-7", -7, false},
        {"08", 8, false},
        {"-0", 0, false},
        {"0x2", 0, false},
        {"1e2", 1, false},
        {"3x", 3, false},
        {"4294967298", 4294967298, false},
        {"9223372036854775807", max, false},
        {"-9223372036854775807", -max, false},
        {"-9223372036854775808", min, false},
        {"9223372036854775808", max, true},
        {"-9223372036854775809", min, true},
        {"18446744073709551616", max, true},
        {"-18446744073709551616", min, true},
        {"99999999999999999999", max, true},
        {"1000000000000000000000000000000", max, true},
        {"-1000000000000000000000000000000", min, true},
        {"000000000000000000000000000012", 12, false},
    };
    for (const auto& c : cases) {
        const LineNumber parsed = parse_line_number(c.text);
        EXPECT_EQ(parsed.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(parsed.saturated, c.saturated) << '"' << c.text << '"';
    }
}

TEST(LineWindow, StopsWhenTheStorageCannotGrow) {
    const std::string input = "keep\n" + std::string(100, 'x');
    bool grew = true;
    // The first growth fails: nothing at all comes out.
    EXPECT_EQ(run_window(input, 1, window_sizes(3, 4), &failing_reallocate<1>, &grew), "");
    EXPECT_FALSE(grew);
    // A later growth fails: what was already let go stays written, the held line does not.
    grew = true;
    EXPECT_EQ(run_window(input, 1, window_sizes(3, 4), &failing_reallocate<4>, &grew), "keep\n");
    EXPECT_FALSE(grew);
}

TEST(LineWindow, NeverGrowsPastItsLimit) {
    BufferSizes sizes = window_sizes(3, 4);
    sizes.window_max = 20;
    bool grew = true;
    EXPECT_EQ(run_window("keep\n" + std::string(30, 'x'), 1, sizes, &system_reallocate, &grew),
              "keep\n");
    EXPECT_FALSE(grew);
    // A window that fits within the limit finishes normally.
    grew = true;
    EXPECT_EQ(
        run_window("keep\n" + std::string(15, 'x') + "\nlast", 1, sizes, &system_reallocate, &grew),
        "keep\n" + std::string(15, 'x') + "\n");
    EXPECT_TRUE(grew);
}

// Random short and long lines through windows with small limits: the window gives up only when
// the lines it must hold fill its limit, however the discarded bytes lie in front of them.
TEST(LineWindow, GivesUpOnlyWhenTheHeldLinesFillItsLimit) {
    std::mt19937 random(99);
    int gave_up = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const std::size_t lines = random() % 12;
        for (std::size_t i = 0; i < lines; ++i) {
            input.append(random() % 3 == 0 ? random() % 60 : random() % 6, 'x');
            input += '\n';
        }
        input.append(random() % 20, 'z');
        const std::uint64_t distance = random() % 4 + 1;
        BufferSizes sizes = window_sizes(random() % 7 + 1, random() % 8 + 1);
        sizes.window_max = random() % 64 + 8;
        bool grew = true;
        std::size_t consumed = 0;
        const std::string out =
            run_window(input, distance, sizes, &system_reallocate, &grew, &consumed);
        const std::string where = "round " + std::to_string(round);
        if (grew) {
            ASSERT_EQ(out, drop_line_model(input, -static_cast<std::int64_t>(distance))) << where;
            continue;
        }
        ++gave_up;
        ASSERT_GE(testing::last_lines_size(input.substr(0, consumed), distance), sizes.window_max)
            << where;
    }
    EXPECT_GT(gave_up, 100);
}

TEST(LineWindow, StaysSmallForAShortDistanceOverALongInput) {
    std::string input;
    for (int i = 0; i < 100000; ++i) {
        input += "line " + std::to_string(i) + "\n";
    }
    const BufferSizes sizes = window_sizes(4096, 8192);
    LineWindow window(3, sizes);
    std::size_t pos = 0;
    while (pos < input.size()) {
        ASSERT_TRUE(window.reserve());
        const auto room = window.room();
        const std::size_t take = std::min(room.size(), input.size() - pos);
        std::memcpy(room.data(), input.data() + pos, take);
        pos += take;
        (void)window.commit(take);
    }
    EXPECT_EQ(window.capacity(), 8192U);
}

}  // namespace
}  // namespace dropline
