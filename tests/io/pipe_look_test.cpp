// PipeLook over the in-memory system: each byte of a look goes out once, where the caller sends
// it; the end of the input; a tail looked at alone; where the hop cannot be had; and the packet
// rule, for the look alone and for whole runs, whose packet marks never reach a reader of small
// reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "failing_allocator.hpp"
#include "fake_system.hpp"
#include "io/block_io.hpp"
#include "io/pipe_look.hpp"
#include "model.hpp"
#include "program/run.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::FakeSystem;
using testing::same_bytes;

// Standard input and output of `sys`, as a run describes them.
Streams streams_of(FakeSystem& sys) {
    return {sys,
            {STDIN_FILENO, sys.describe(STDIN_FILENO).value_or(FileInfo{})},
            {STDOUT_FILENO, sys.describe(STDOUT_FILENO).value_or(FileInfo{})}};
}

// Sizes for fills of the hop of `chunk` bytes, seen `peek` bytes a look.
BufferSizes look_sizes(std::size_t chunk, std::size_t peek, std::size_t least_read = 4) {
    BufferSizes sizes = default_buffer_sizes();
    sizes.least_read = least_read;
    sizes.look_chunk = chunk;
    sizes.peek_chunk = peek;
    return sizes;
}

// An input pipe into an output pipe, through a hop that works.
void through_the_hop(FakeSystem& sys, const std::string& input) {
    sys.input = input;
    sys.hop_works = true;
    sys.zero_copy_works = true;
}

// Lines of several lengths.
std::string looked_input(int lines) {
    std::string input;
    for (int i = 1; i <= lines; ++i) {
        input +=
            "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), '.') + "\n";
    }
    return input;
}

// Every byte goes out once, in input order, where the caller sends it: of each look, the first
// third is passed, the next taken and written, the rest skipped; reads come between looks. A
// look sees exactly the bytes that come next. Looks of a few bytes or many, fills of the hop
// cut short, peeks of a few bytes of a long fill.
TEST(PipeLook, EachByteSeenGoesOutOnceWhereTheCallerSendsIt) {
    const struct {
        const char* name;
        std::size_t chunk;
        std::size_t peek;
        std::size_t hop_limit;
        std::size_t read_between;  // the room of a read after each look; 0: none
    } cases[] = {
        {"looks of a few bytes", 9, 9, 0, 0},
        {"long fills, moves cut short", 4096, 512, 50, 0},
        {"peeks of a few bytes of long fills", 4096, 7, 0, 0},
        {"reads between looks", 64, 16, 0, 5},
        {"long reads between looks", 64, 64, 0, 500},
    };
    const std::string input = looked_input(300);
    for (const auto& c : cases) {
        FakeSystem sys;
        through_the_hop(sys, input);
        sys.hop_limit = c.hop_limit;
        const Streams streams = streams_of(sys);
        std::string expected;
        {
            PipeLook look(streams, look_sizes(c.chunk, c.peek), Memory{});
            ASSERT_TRUE(look.usable()) << c.name;
            std::vector<char> room(4096);
            std::size_t at = 0;
            for (int step = 0; step < 100000; ++step) {
                const PipeLook::Seen seen = look.look();
                if (!seen.refused()) {
                    ASSERT_EQ(seen.unseen, 0U) << c.name;
                    ASSERT_LE(seen.bytes.size(), c.peek) << c.name;
                    ASSERT_EQ(std::string(seen.bytes.data(), seen.bytes.size()),
                              input.substr(at, seen.bytes.size()))
                        << c.name << " at " << at;
                    const std::size_t passed = seen.bytes.size() / 3;
                    const std::size_t taken = seen.bytes.size() / 3;
                    ASSERT_FALSE(look.pass(passed)) << c.name;
                    const ReadResult take = look.take({room.data(), taken});
                    ASSERT_FALSE(take.failure) << c.name;
                    ASSERT_EQ(take.count, taken) << c.name;
                    ASSERT_FALSE(write_all_adding_crs(sys, streams.out, {room.data(), taken}))
                        << c.name;
                    ASSERT_FALSE(look.skip(seen.bytes.size() - passed - taken)) << c.name;
                    expected += input.substr(at, passed + taken);
                    at += seen.bytes.size();
                    if (c.read_between == 0) {
                        continue;
                    }
                }
                const std::size_t want = c.read_between != 0 ? c.read_between : room.size();
                const ReadResult read = look.read({room.data(), want});
                ASSERT_FALSE(read.failure) << c.name;
                if (read.count == 0) {
                    break;
                }
                ASSERT_FALSE(write_all_adding_crs(sys, streams.out, {room.data(), read.count}))
                    << c.name;
                expected += input.substr(at, read.count);
                at += read.count;
            }
            EXPECT_EQ(at, input.size()) << c.name;
        }
        EXPECT_TRUE(same_bytes(sys.out, expected)) << c.name;
        EXPECT_GT(sys.hop_filled, 0U) << c.name;
        EXPECT_GT(sys.zero_copied, 0U) << c.name;
        EXPECT_EQ(sys.pipes_open, 0) << c.name;
    }
}

// At the end of the input a look is refused, and the read that follows finds the end: looking
// does not end with it. An empty input the same.
TEST(PipeLook, AtTheEndALookIsRefusedAndAReadFindsTheEnd) {
    for (const std::string input : {"a\nb\nc\n", ""}) {
        FakeSystem sys;
        through_the_hop(sys, input);
        const Streams streams = streams_of(sys);
        {
            PipeLook look(streams, look_sizes(64, 64), Memory{});
            if (!input.empty()) {
                const PipeLook::Seen seen = look.look();
                ASSERT_EQ(seen.bytes.size(), input.size());
                ASSERT_FALSE(look.pass(seen.bytes.size()));
            }
            EXPECT_TRUE(look.look().refused()) << input;
            EXPECT_TRUE(look.usable()) << input;
            char room[16];
            const ReadResult read = look.read(room);
            EXPECT_FALSE(read.failure) << input;
            EXPECT_EQ(read.count, 0U) << input;
        }
        EXPECT_EQ(sys.out, input);
        EXPECT_EQ(sys.pipes_open, 0);
    }
}

// With a tail that one peek can take, a fresh fill is seen only at its end, its front unseen;
// a longer tail, or none, is seen a peek from the front. The unseen bytes are still the
// input's, and pass on whole.
TEST(PipeLook, ATailIsSeenAloneAndTheFrontPassesUnseen) {
    const struct {
        const char* name;
        std::size_t tail;
        std::size_t unseen;
        std::size_t seen;
    } cases[] = {
        {"a tail within a peek", 100, 900, 100},
        {"a tail of a whole peek", 256, 744, 256},
        {"a tail longer than a peek", 300, 0, 256},
        {"no tail", 0, 0, 256},
    };
    const std::string input = looked_input(120);
    ASSERT_GT(input.size(), 1000U);
    for (const auto& c : cases) {
        FakeSystem sys;
        through_the_hop(sys, input);
        const Streams streams = streams_of(sys);
        {
            PipeLook look(streams, look_sizes(1000, 256), Memory{});
            const PipeLook::Seen seen = look.look(c.tail);
            ASSERT_FALSE(seen.refused()) << c.name;
            EXPECT_EQ(seen.unseen, c.unseen) << c.name;
            EXPECT_EQ(std::string(seen.bytes.data(), seen.bytes.size()),
                      input.substr(c.unseen, c.seen))
                << c.name;
            ASSERT_FALSE(look.pass(c.unseen + c.seen)) << c.name;
        }
        EXPECT_EQ(sys.out, input.substr(0, c.unseen + c.seen)) << c.name;
    }
}

// Where the hop cannot be had (no socket pair, a send buffer below its least), or where the
// output is no pipe, looking ends at once and the input is read itself.
TEST(PipeLook, WhereTheHopCannotServeTheInputIsReadItself) {
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> setup;
    } cases[] = {
        {"no socket pair", [](FakeSystem& sys) { sys.hop_works = false; }},
        {"a send buffer below the least", [](FakeSystem& sys) { sys.hop_buffer = kHopLeast - 1; }},
        {"into a file", [](FakeSystem& sys) { sys.output_kind = FileKind::regular; }},
        {"into a device", [](FakeSystem& sys) { sys.output_kind = FileKind::character_device; }},
        {"from a socket", [](FakeSystem& sys) { sys.input_kind = FileKind::socket; }},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        through_the_hop(sys, looked_input(20));
        c.setup(sys);
        const Streams streams = streams_of(sys);
        PipeLook look(streams, look_sizes(64, 64), Memory{});
        EXPECT_FALSE(look.usable()) << c.name;
        EXPECT_TRUE(look.look().refused()) << c.name;
        std::vector<char> room(sys.input.size() + 1);
        const ReadResult read = look.read(room);
        EXPECT_FALSE(read.failure) << c.name;
        EXPECT_EQ(std::string(room.data(), read.count), sys.input) << c.name;
        EXPECT_EQ(sys.bytes_read_by_read, sys.input.size()) << c.name;
        EXPECT_EQ(sys.hop_filled, 0U) << c.name;
    }
}

// Packets anywhere in the input pass the hop and lose nothing: looks go on over them, and no
// splice carries a packet's mark into the output pipe, whose reader reads 10 bytes at a time.
TEST(PipeLook, PacketsPassTheHopAndLoseNothing) {
    const std::string input = looked_input(200);
    for (const std::size_t packets_from : {std::size_t{0}, std::size_t{300}, input.size() - 40}) {
        FakeSystem sys;
        through_the_hop(sys, input);
        sys.packet = 64;
        sys.packets_from = packets_from;
        sys.output_reads = 10;
        const Streams streams = streams_of(sys);
        {
            PipeLook look(streams, look_sizes(256, 64, 64), Memory{});
            char room[10];
            for (int step = 0; step < 100000; ++step) {
                const PipeLook::Seen seen = look.look();
                if (!seen.refused()) {
                    ASSERT_FALSE(look.pass(seen.bytes.size())) << packets_from;
                    continue;
                }
                const ReadResult read = look.read(room);
                ASSERT_FALSE(read.failure) << packets_from;
                if (read.count == 0) {
                    break;
                }
                ASSERT_FALSE(write_all_adding_crs(sys, streams.out, {room, read.count}));
            }
            EXPECT_TRUE(look.usable()) << packets_from;
        }
        EXPECT_TRUE(same_bytes(sys.out, input)) << packets_from;
        EXPECT_EQ(sys.pipes_open, 0) << packets_from;
    }
}

// Lines of several lengths, some longer than a packet of the rows below.
std::string packet_input() {
    std::string input;
    for (int i = 1; i <= 200; ++i) {
        input += "row " + std::to_string(i) +
                 std::string(static_cast<std::size_t>(i % 5) * 9, '-') + "\n";
    }
    return input;
}

// The output pipe's reader reads 10 bytes at a time; the input's packets are of 64. The writer
// uses packets from the start, or takes them up part-way, or switches them on and off, with
// packets before, between and after plain bytes (the reading end shows none of it), and the
// hop works, cannot be had, or stops serving after its first fill. Counting from the start, the
// target lies early (line 2) or nowhere (0); counting from the end, it is the last line or the
// third.
TEST(Packets, AReaderOfSmallReadsGetsEveryByteOfAPacketModeInput) {
    const std::size_t length = packet_input().size();
    using Runs = std::vector<FakeSystem::PacketRun>;
    const struct {
        const char* name;
        std::size_t packets_from;
        bool hop_works;
        int hop_fails_from;  // the fill of the hop from which on it fails (EIO); 0: never
        Runs runs = {};      // where packets are, if not from packets_from on
    } cases[] = {
        {"packets, looked at", 0, true, 0},
        {"packets, no hop", 0, false, 0},
        {"packets, the hop failing after its first fill", 0, true, 2},
        {"packets from the middle, looked at", length / 2, true, 0},
        // The last bytes of the first fill are a packet.
        {"packets from the end of the first fill", 4096 - 40, true, 0},
        // Packets in the front of a look and then plain bytes, within one look and across
        // looks; packets that a read reaches after plain bytes.
        {"packets and then plain bytes", 0, true, 0, Runs{{0, 300}}},
        {"packets of several looks and then plain bytes", 0, true, 0, Runs{{0, 2500}}},
        {"plain bytes, packets, plain bytes", 0, true, 0, Runs{{100, 420}, {3000, 3100}}},
        {"switching often", 0, true, 0, Runs{{0, 64}, {500, 1600}, {2000, 2001}, {5000, length}}},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "2", "-1", "-3"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = packet_input();
            sys.packet = 64;
            sys.packets_from = c.packets_from;
            sys.packet_runs = c.runs;
            sys.output_reads = 10;
            sys.hop_works = c.hop_works;
            sys.hop_limit = 1000;
            sys.zero_copy_works = true;
            const int fails_from = c.hop_fails_from;
            sys.inject = [fails_from](const char* call, int count) {
                return std::string(call) == "splice_into_hop" && fails_from != 0 &&
                               count >= fails_from
                           ? EIO
                           : 0;
            };
            BufferSizes sizes = default_buffer_sizes();
            sizes.least_read = 64;
            sizes.io_block = 4096;
            sizes.page = 64;
            sizes.small_block = 64;
            // A read that meets a packet after plain bytes needs room for both.
            sizes.window_block = 4096;
            sizes.look_chunk = 4096;
            sizes.peek_chunk = 1024;
            sizes.pipe_size = std::size_t{1} << 20;
            const char* argv[] = {"dropline", number.c_str(), nullptr};
            testing::reset_allocations();
            EXPECT_EQ(run(2, argv, sys, Memory{}, sizes), 0) << where;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(number))))
                << where;
            EXPECT_EQ(sys.err, "") << where;
            EXPECT_EQ(sys.pipes_open, 0) << where;
        }
    }
}

}  // namespace
}  // namespace dropline
