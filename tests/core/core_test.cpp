// The two filtering cores and their helpers, fed blocks of every small size and compared with
// the line model over every short input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/forward_dropper.hpp"
#include "core/line_number.hpp"
#include "core/line_window.hpp"
#include "core/newlines.hpp"
#include "core/placement.hpp"
#include "failing_allocator.hpp"
#include "lines.hpp"
#include "model.hpp"
#include "pieces_text.hpp"

namespace dropline {
namespace {

using testing::append;
using testing::counting_memory;
using testing::drop_line_model;
using testing::failing_allocate;
using testing::heap_record;
using testing::joined;

std::string run_forward(std::string_view input, std::uint64_t target, std::size_t block) {
    ForwardDropper dropper(target);
    std::string out;
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        append(out, dropper.feed(input.substr(pos, block)));
    }
    return out;
}

// Window sizes of a few bytes: a page, the most and the least that a read is given, and a block.
BufferSizes window_sizes(std::size_t page, std::size_t io_block, std::size_t least_read,
                         std::size_t window_block) {
    BufferSizes sizes = default_buffer_sizes();
    sizes.page = page;
    sizes.io_block = io_block;
    sizes.least_read = least_read;
    sizes.window_block = window_block;
    return sizes;
}

// Feeds the window as the streaming driver does: reads of at most `read` bytes into room().
// When the window gives up, `consumed` tells how much of the input it had taken.
std::string run_window(std::string_view input, std::uint64_t distance, const BufferSizes& sizes,
                       std::size_t read, Memory memory = {}, bool* finished = nullptr,
                       std::size_t* consumed = nullptr) {
    testing::reset_allocations();
    LineWindow window(distance, sizes, memory);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        if (!window.make_room()) {
            if (finished != nullptr) {
                *finished = false;
            }
            if (consumed != nullptr) {
                *consumed = pos;
            }
            return out;
        }
        const std::span<char> room = window.room();
        if (room.size() < sizes.least_read) {
            ADD_FAILURE() << "a room of " << room.size() << " bytes";
        }
        const std::size_t take = std::min({room.size(), read, input.size() - pos});
        if (take == 0) {
            break;
        }
        std::memcpy(room.data(), input.data() + pos, take);
        pos += take;
        append(out, window.commit(take));
    }
    append(out, window.finish());
    if (finished != nullptr) {
        *finished = true;
    }
    return out;
}

// Drives the window as a look at a pipe does: `look` bytes are looked at with let_through(), the
// leading part it lets through goes straight out, and the rest is taken in with reads of at
// most `read` bytes. Every `plain`-th step (0: none) is a plain read instead, as when the window
// holds too much for a look to pay. With `tail`, only the last `tail` bytes of a look are seen.
std::string run_looked_window(std::string_view input, std::uint64_t distance,
                              const BufferSizes& sizes, std::size_t look, std::size_t read,
                              std::size_t plain, std::size_t tail) {
    LineWindow window(distance, sizes);
    std::string out;
    std::size_t pos = 0;
    for (std::size_t step = 1; pos < input.size(); ++step) {
        if (!window.make_room()) {
            ADD_FAILURE() << "no room";
            return out;
        }
        std::size_t rest = std::min(look, input.size() - pos);
        if (plain == 0 || step % plain != 0) {
            const std::size_t unseen = tail != 0 && rest > tail ? rest - tail : 0;
            const auto [held, through] =
                window.let_through(input.substr(pos + unseen, rest - unseen), unseen);
            append(out, held);
            out.append(input.substr(pos, through));
            pos += through;
            rest -= through;
        }
        while (rest > 0) {
            if (!window.make_room()) {
                ADD_FAILURE() << "no room";
                return out;
            }
            const std::span<char> room = window.room();
            const std::size_t take = std::min({room.size(), read, rest});
            std::memcpy(room.data(), input.data() + pos, take);
            pos += take;
            rest -= take;
            append(out, window.commit(take));
        }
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
    for (const std::size_t block : {1U, 2U, 3U, 7U}) {
        // Blocks of the window from one byte up, so that lines span several of them.
        const BufferSizes sizes = window_sizes(1, block, 1, block % 4 + 1);
        for (std::int64_t number = -10; number <= 10; ++number) {
            for (const auto& input : inputs) {
                const std::string expected = drop_line_model(input, number);
                const std::string actual =
                    number >= 0
                        ? run_forward(input, static_cast<std::uint64_t>(number), block)
                        : run_window(input, static_cast<std::uint64_t>(-number), sizes, block);
                ASSERT_EQ(actual, expected)
                    << "input \"" << input << "\" number " << number << " block " << block;
            }
        }
    }
}

// A look lets through only what lies before the last lines, hands back the held bytes before
// it, and leaves the window as the reads that take the rest in expect, mixed with plain reads.
TEST(Cores, LookedWindowMatchesTheModelOnEveryShortInput) {
    const auto inputs = all_short_inputs(8);
    const struct {
        std::size_t look;
        std::size_t read;
        std::size_t block;
        std::size_t plain;
        std::size_t tail;  // 0: the whole look is seen
    } cases[] = {
        {1, 1, 1, 0, 0}, {2, 1, 2, 0, 0}, {3, 2, 3, 0, 0}, {7, 3, 2, 0, 0},
        {8, 8, 7, 0, 0}, {3, 1, 2, 2, 0}, {5, 2, 3, 3, 0}, {2, 7, 7, 2, 0},
        {8, 3, 2, 0, 1}, {8, 3, 2, 0, 3}, {5, 2, 3, 2, 2},
    };
    for (const auto& c : cases) {
        const BufferSizes sizes = window_sizes(1, c.block, 1, c.block % 4 + 1);
        for (std::int64_t number = -10; number < 0; ++number) {
            for (const auto& input : inputs) {
                ASSERT_EQ(run_looked_window(input, static_cast<std::uint64_t>(-number), sizes,
                                            c.look, c.read, c.plain, c.tail),
                          drop_line_model(input, number))
                    << "input \"" << input << "\" number " << number << " look " << c.look
                    << " plain " << c.plain << " tail " << c.tail;
            }
        }
    }
}

// Random inputs with long and short lines, through windows of random pages, reads and blocks.
TEST(Cores, WindowMatchesTheModelOnLongAndShortLines) {
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        std::string input;
        const std::size_t lines = random() % 200;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::size_t length = random() % 4 == 0 ? random() % 20000 : random() % 40;
            input.append(length, static_cast<char>('a' + i % 26));
            input += '\n';
        }
        input.append(random() % 3000, 'z');
        const auto distance = static_cast<std::int64_t>(random() % 12 + 1);
        const std::size_t page = std::size_t{1} << (random() % 6);
        const std::size_t io_block = page * (random() % 40 + 1);
        const BufferSizes sizes =
            window_sizes(page, io_block, random() % io_block + 1, random() % 9000 + io_block);
        ASSERT_EQ(
            run_window(input, static_cast<std::uint64_t>(distance), sizes, random() % 9000 + 1),
            drop_line_model(input, -distance))
            << "round " << round;
    }
}

TEST(Cores, ForwardReportsWhenTheTargetIsBehind) {
    ForwardDropper dropper(2);
    EXPECT_FALSE(dropper.target_behind());
    (void)dropper.feed(std::string_view{"one\ntw"});
    EXPECT_FALSE(dropper.target_behind());
    EXPECT_EQ(joined(dropper.feed(std::string_view{"o\nthree\n"})), "three\n");
    EXPECT_TRUE(dropper.target_behind());
    EXPECT_TRUE(ForwardDropper(0).target_behind());
}

TEST(Cores, ForwardCountsPastTheThirtyTwoBitRange) {
    // Far more newlines than 2^32 would be slow to feed; a block repeated over and over is not.
    const std::string block(1 << 20, '\n');
    const std::uint64_t target = (std::uint64_t{1} << 32) + 3;
    ForwardDropper dropper(target);
    std::uint64_t lines = 0;
    while (lines + block.size() < target) {
        ASSERT_EQ(joined(dropper.feed(block)).size(), block.size());
        lines += block.size();
    }
    const Pieces kept = dropper.feed(block);
    EXPECT_EQ(joined(kept).size(), block.size() - 1);
    EXPECT_EQ(kept[0].size(), target - lines - 1);
}

TEST(Newlines, CountAndLocateAgreeWithAPlainScan) {
    std::mt19937 random(7);
    for (const std::size_t length :
         {0U, 1U, 15U, 16U, 17U, 255U, 4095U, 4096U, 4097U, 5000U, 70000U}) {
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
            // Every width this CPU has, from every alignment, counts alike.
            for (const CountWidth width :
                 {CountWidth::scalar, CountWidth::sse2, CountWidth::avx2}) {
                if (!count_width_available(width)) {
                    continue;
                }
                for (std::size_t skip = 0; skip < std::min<std::size_t>(length, 33); skip += 7) {
                    const std::span<const char> part = std::span<const char>(block).subspan(skip);
                    const auto expected =
                        static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
                    ASSERT_EQ(count_newlines_at(width, part), expected)
                        << "width " << static_cast<int>(width) << " length " << length;
                }
            }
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

// Where reads land, for a real page and for the tiny one of the test builds.
TEST(Placement, LandsClearOfTheSlowCopyAndEndsOnABoundary) {
    const struct {
        std::size_t source;
        std::optional<std::size_t> destination;
        bool file;
        std::size_t block;
        std::size_t page;
        Placement expected;
    } cases[] = {
        // As far into a page as the bytes lie in theirs, ending on the source's next boundary.
        {0, std::nullopt, false, 131072, 4096, {0, 131072}},
        {4096 * 3 + 100, std::nullopt, false, 131072, 4096, {100, 130972}},
        // A destination at the same offset, or far from it, changes nothing.
        {100, 100, false, 131072, 4096, {100, 130972}},
        {100, 3000, false, 131072, 4096, {100, 130972}},
        // 1 to 31 bytes ahead is the slow zone: half a page on instead.
        {100, 101, false, 131072, 4096, {2148, 130972}},
        {100, 131, false, 131072, 4096, {2148, 130972}},
        {100, 132, false, 131072, 4096, {100, 130972}},
        {4090, 5, false, 131072, 4096, {2042, 126982}},  // ahead across the page's end
        {3000, 0, false, 131072, 4096, {3000, 128072}},  // a fresh pipe page, 1096 ahead
        {4080, 0, false, 131072, 4096, {2032, 126992}},  // a fresh pipe page, 16 ahead
        // A file as destination: the read ends where the next write starts on its boundary.
        {100, 1000, true, 131072, 4096, {100, 130072}},
        {100, 110, true, 131072, 4096, {2148, 130962}},
        {100, std::nullopt, true, 131072, 4096, {100, 130972}},
        {100, 4096 * 3 + 1000, true, 131072, 4096, {100, 117784}},
        // A tiny page: the slow zone is one byte.
        {5, 6, false, 8, 4, {3, 7}},
        {5, 7, false, 8, 4, {1, 7}},
        {5, 3, true, 8, 4, {1, 5}},
    };
    for (const auto& c : cases) {
        const std::optional<Destination> destination =
            c.destination ? std::optional{Destination{*c.destination, c.file}} : std::nullopt;
        const Placement at = place_read(c.source, destination, c.block, c.page);
        EXPECT_EQ(at.offset, c.expected.offset)
            << c.source << " to " << c.destination.value_or(9999) << (c.file ? " file" : "");
        EXPECT_EQ(at.length, c.expected.length)
            << c.source << " to " << c.destination.value_or(9999) << (c.file ? " file" : "");
    }
}

// A run of reads through one block: where each lands as the run goes on, and where a read back
// from a position starts. A page of 4 bytes and reads of 8, as in the test builds.
TEST(Placement, ARunOfReadsMovesOnAndAReadBackStartsOnAPage) {
    char raw[8 + 4] = {};
    const ReadBlock block{raw, 8, 4};
    const ReadBlock direct{raw, 8, 4, true};
    const auto at = [&raw](std::span<char> room) {
        return Placement{static_cast<std::size_t>(room.data() - raw), room.size()};
    };
    const auto same = [](Placement a, Placement b) {
        return a.offset == b.offset && a.length == b.length;
    };
    // Unknown source: the whole block from its start, whatever the destination.
    EXPECT_TRUE(same(at(ReadPlacement(std::nullopt, Destination{3, true}).room(block)), {0, 8}));
    // Into a file: the write offset moves by what was written, the source's by what was read.
    ReadPlacement to_file(5, Destination{3, true});
    EXPECT_TRUE(same(at(to_file.room(block)), {1, 5}));
    // Its write now lands a byte ahead of the read's offset into a page: half a page on.
    to_file.advance(2, 1);
    EXPECT_TRUE(same(at(to_file.room(block)), {1, 4}));
    // A direct read keeps to the file's pages, whatever the output's boundaries.
    EXPECT_TRUE(same(at(to_file.room(direct)), {3, 5}));
    // Into a pipe: each write starts a fresh page, so the destination stays where it was.
    ReadPlacement to_pipe(6, Destination{0, false});
    to_pipe.advance(3, 3);
    ASSERT_TRUE(to_pipe.destination());
    EXPECT_EQ(to_pipe.destination()->offset, 0U);
    EXPECT_EQ(to_pipe.source(), 9U);
    EXPECT_TRUE(same(at(to_pipe.room(block)), {1, 7}));
    // Back from a position: at most a read back, from a page boundary, never before `start`.
    const struct {
        std::uint64_t end;
        std::uint64_t start;
        Placement expected;
    } back[] = {
        // A whole read back, from a page boundary.
        {20, 0, {0, 8}},
        // From the first page boundary within a read back, which lies past `start`.
        {21, 0, {0, 5}},
        {23, 14, {0, 7}},
        // `start` lies within a read back: from there, as far into a page as it lies.
        {23, 15, {3, 8}},
        {23, 17, {1, 6}},
        {9, 1, {1, 8}},
        {3, 2, {2, 1}},
    };
    for (const auto& c : back) {
        EXPECT_TRUE(same(at(ReadPlacement(c.end).room_before(block, c.start)), c.expected))
            << "back from " << c.end << " to " << c.start;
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

TEST(LineWindow, StopsWhenABlockCannotBeHad) {
    const std::string input = "keep\n" + std::string(100, 'x');
    const BufferSizes sizes = window_sizes(1, 3, 1, 8);
    bool finished = true;
    // The first block cannot be had: nothing at all comes out.
    EXPECT_EQ(run_window(input, 1, sizes, 3, &failing_allocate<1>, &finished), "");
    EXPECT_FALSE(finished);
    // A later one cannot (after the ring's three lists and two blocks): what was already let go
    // stays written, the held line does not.
    finished = true;
    EXPECT_EQ(run_window(input, 1, sizes, 3, &failing_allocate<6>, &finished), "keep\n");
    EXPECT_FALSE(finished);
}

TEST(LineWindow, HoldsUpToItsLimitAndNotAByteMore) {
    BufferSizes sizes = window_sizes(1, 3, 2, 8);
    sizes.window_max = 20;
    bool finished = true;
    EXPECT_EQ(run_window("keep\n" + std::string(21, 'x'), 1, sizes, 3, {}, &finished), "keep\n");
    EXPECT_FALSE(finished);
    // Lines of exactly the limit are held, and the run finishes normally.
    finished = false;
    EXPECT_EQ(run_window("keep\n" + std::string(20, 'x'), 1, sizes, 3, {}, &finished), "keep\n");
    EXPECT_TRUE(finished);
    finished = false;
    EXPECT_EQ(run_window("keep\n" + std::string(19, 'x') + "\nlast", 1, sizes, 3, {}, &finished),
              "keep\n" + std::string(19, 'x') + "\n");
    EXPECT_TRUE(finished);
}

// Random short and long lines through windows with small limits: the window gives up exactly
// when the lines it must hold pass its limit.
TEST(LineWindow, GivesUpOnlyWhenTheHeldLinesPassItsLimit) {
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
        const std::size_t io_block = random() % 7 + 1;
        BufferSizes sizes = window_sizes(1, io_block, random() % io_block + 1, random() % 8 + 8);
        sizes.window_max = random() % 64 + 8;
        bool finished = true;
        std::size_t consumed = 0;
        const std::string out =
            run_window(input, distance, sizes, random() % 9 + 1, {}, &finished, &consumed);
        const std::string where = "round " + std::to_string(round);
        if (finished) {
            ASSERT_EQ(out, drop_line_model(input, -static_cast<std::int64_t>(distance))) << where;
            continue;
        }
        ++gave_up;
        ASSERT_GT(testing::last_lines_size(input.substr(0, consumed), distance), sizes.window_max)
            << where;
    }
    EXPECT_GT(gave_up, 100);
}

// Near its limit, over many reads, the window neither moves a held byte nor grows by copying:
// its blocks are only ever allocated, recycled and freed, and their number does not grow with
// the number of reads.
TEST(LineWindow, MovesNoHeldByteAndAllocatesNoMoreAsReadsGoOn) {
    BufferSizes sizes = window_sizes(16, 64, 16, 256);
    sizes.window_max = 64 * 1024;
    sizes.spare_bytes = sizes.window_max;  // a spare for every block the window may hold
    // Lines of 1000 bytes, held 60 at a time: within 4 KiB of the limit.
    const std::string input =
        testing::make_lines({.count = 20000,
                             .word = "",
                             .numbered = false,
                             .fill = [](int i) { return static_cast<char>('a' + i % 26); },
                             .width = 999});
    std::size_t allocations[2] = {};
    for (const std::size_t reads : {std::size_t{2000}, std::size_t{20000}}) {
        heap_record = {};
        const std::string_view part(input.data(), reads * 1000);
        bool finished = false;
        EXPECT_EQ(run_window(part, 60, sizes, 1000, counting_memory, &finished),
                  drop_line_model(part, -60));
        EXPECT_TRUE(finished);
        EXPECT_EQ(heap_record.live_bytes, 0U) << reads << " reads";
        EXPECT_LT(heap_record.peak_bytes, sizes.window_max + 4 * (sizes.window_block + 8192))
            << reads << " reads";
        allocations[reads == 2000 ? 0 : 1] = heap_record.allocations;
    }
    EXPECT_LE(allocations[1], allocations[0] + 2 * 64 * 1024 / 256)
        << "ten times the reads should not take ten times the blocks";
}

// A read is offered up to a whole block, what a pipe of 1 MiB holds, and never only the last few
// KiB of one: a fresh block takes the read instead. Reads that take all they are offered, and
// reads that take less.
TEST(LineWindow, OffersWholeBlocksAndNeverTheirLastFewKiBAlone) {
    const BufferSizes sizes = default_buffer_sizes();
    const std::size_t least = std::max(sizes.least_read, sizes.window_block / 32);
    for (const std::size_t most_taken :
         {std::size_t{1} << 30, std::size_t{100000}, std::size_t{7}}) {
        LineWindow window(5, sizes);
        std::size_t smallest = SIZE_MAX;
        std::size_t largest = 0;
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(window.make_room());
            const std::span<char> room = window.room();
            smallest = std::min(smallest, room.size());
            largest = std::max(largest, room.size());
            const std::size_t taken = std::min(room.size(), most_taken);
            std::fill_n(room.data(), taken, 'x');
            room[taken - 1] = '\n';
            (void)window.commit(taken);
        }
        EXPECT_GE(smallest, least) << most_taken;
        EXPECT_GE(largest, sizes.window_block - sizes.page) << most_taken;
    }
}

TEST(LineWindow, StaysSmallForAShortDistanceOverALongInput) {
    const std::string input = testing::numbered_lines(100000);
    heap_record = {};
    const BufferSizes sizes = window_sizes(4096, 4096, 4096, 8192);
    EXPECT_EQ(run_window(input, 3, sizes, 4096, counting_memory), drop_line_model(input, -3));
    EXPECT_LT(heap_record.peak_bytes, 3 * (8192 + 2 * 4096) + 4096);
}

// The hint to fault a block in goes through the Memory seam, once for each fresh block that
// follows others, over the whole block: never for the first block, which may take only a few
// bytes, and never for a spare, which is in already.
std::vector<std::pair<const void*, std::size_t>> faulted_in;
void record_fault_in(void* bytes, std::size_t size) noexcept {
    faulted_in.emplace_back(bytes, size);
}

TEST(LineWindow, AsksTheSeamToFaultInOnlyFreshBlocksBehindOthers) {
    const BufferSizes sizes = window_sizes(16, 64, 16, 256);
    const Memory memory{&system_allocate, &system_release, &record_fault_in};
    const std::string input =
        testing::make_lines({.count = 2000,
                             .word = "",
                             .numbered = false,
                             .extra = [](int i) { return static_cast<std::size_t>(i % 50); },
                             .fill = [](int) { return 'x'; }});
    const struct {
        const char* name;
        std::size_t length;
        std::uint64_t distance;
    } cases[] = {
        {"within one block", 100, 1000},
        {"all held, in many blocks", input.size(), 1000000},
        {"a short distance over a long input", input.size(), 2},
    };
    for (const auto& c : cases) {
        faulted_in.clear();
        const std::string_view part(input.data(), c.length);
        EXPECT_EQ(run_window(part, c.distance, sizes, 64, memory),
                  drop_line_model(part, -static_cast<std::int64_t>(c.distance)))
            << c.name;
        for (std::size_t i = 0; i < faulted_in.size(); ++i) {
            EXPECT_EQ(faulted_in[i].second, sizes.window_block) << c.name;
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NE(faulted_in[i].first, faulted_in[j].first) << c.name << ": twice";
            }
        }
        if (c.length == 100) {
            EXPECT_TRUE(faulted_in.empty()) << c.name;
        } else if (c.distance > 2) {
            // Every block but the first, each of at most a block of the input.
            EXPECT_GE(faulted_in.size(), c.length / (sizes.window_block + sizes.page)) << c.name;
        } else {
            // The blocks recycled as spares are never faulted in again.
            EXPECT_LE(faulted_in.size(), 2U) << c.name;
        }
    }
}

}  // namespace
}  // namespace dropline
