// PipeLook over the in-memory system: each byte of a look goes out once, where the caller sends
// it; the end of the input; a tail looked at alone; tee refused; and the packet rule, for the
// look alone and for whole runs, whose packet marks never reach a reader of small reads.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Sizes for a look of `chunk` bytes, refused at `least_read` or fewer.
BufferSizes look_sizes(std::size_t chunk, std::size_t least_read) {
    BufferSizes sizes = default_buffer_sizes();
    sizes.least_read = least_read;
    sizes.look_chunk = chunk;
    sizes.pipe_size = 2 * chunk;
    return sizes;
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
// third is passed (by splice, or read and written where splice is refused), the next taken and
// written, the rest skipped; reads come between looks. A look sees exactly the bytes that come
// next, and takes none of them out of the input. Looks of a few bytes or many, tees cut short,
// into a pipe, where every look is read back whole, or into a file.
TEST(PipeLook, EachByteSeenGoesOutOnceWhereTheCallerSendsIt) {
    const struct {
        const char* name;
        std::size_t chunk;
        std::size_t tee_limit;
        bool splice_works;
        std::size_t read_between;  // the room of a read after each look; 0: none
        FileKind output;
    } cases[] = {
        {"looks of a few bytes", 9, 0, true, 0, FileKind::pipe},
        {"long looks, tees cut short", 4096, 50, true, 0, FileKind::pipe},
        {"reads between looks", 64, 0, true, 5, FileKind::pipe},
        {"long reads between looks", 64, 0, true, 500, FileKind::pipe},
        {"splice refused", 64, 0, false, 7, FileKind::pipe},
        {"into a file", 100, 30, true, 11, FileKind::regular},
    };
    const std::string input = looked_input(300);
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = input;
        sys.output_kind = c.output;
        sys.tee_works = true;
        sys.tee_limit = c.tee_limit;
        sys.zero_copy_works = c.splice_works;
        const Streams streams = streams_of(sys);
        std::string expected;
        {
            PipeLook look(streams, look_sizes(c.chunk, 4), Memory{});
            ASSERT_TRUE(look.usable()) << c.name;
            std::vector<char> room(4096);
            std::size_t at = 0;
            for (int step = 0; step < 100000; ++step) {
                const PipeLook::Seen seen = look.look();
                if (!seen.refused()) {
                    ASSERT_EQ(seen.unseen, 0U) << c.name;
                    ASSERT_EQ(std::string(seen.bytes.data(), seen.bytes.size()),
                              input.substr(at, seen.bytes.size()))
                        << c.name << " at " << at;
                    EXPECT_EQ(sys.position, at) << c.name << ": a look takes nothing";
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
        EXPECT_EQ(sys.pipes_open, 0) << c.name;
    }
}

// At the end of the input a look is refused, and the read that follows finds the end: looking
// does not end with it, and the pipe of our own holds nothing more. An empty input the same.
TEST(PipeLook, AtTheEndALookIsRefusedAndAReadFindsTheEnd) {
    for (const std::string input : {"a\nb\nc\n", ""}) {
        FakeSystem sys;
        sys.input = input;
        sys.tee_works = true;
        sys.zero_copy_works = true;
        const Streams streams = streams_of(sys);
        {
            PipeLook look(streams, look_sizes(64, 1), Memory{});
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

// With a tail, only the look's last bytes are read back, the others leaving the pipe of our own
// unseen, but into an output pipe, where every byte that may be spliced is read back; a tail of
// less than least_tail() is no tail. The unseen bytes are still the input's, and pass on whole.
TEST(PipeLook, ATailIsSeenAloneAndTheFrontPassesUnseen) {
    const struct {
        const char* name;
        FileKind output;
        std::size_t tail;
        bool front_unseen;
    } cases[] = {
        {"into a file", FileKind::regular, 100, true},
        {"into a pipe", FileKind::pipe, 100, false},
        {"a tail too short", FileKind::regular, 7, false},
    };
    const std::string input = looked_input(120);
    ASSERT_GT(input.size(), 1000U);
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = input;
        sys.output_kind = c.output;
        sys.tee_works = true;
        sys.zero_copy_works = true;
        const Streams streams = streams_of(sys);
        {
            PipeLook look(streams, look_sizes(1000, 4), Memory{});
            ASSERT_EQ(look.least_tail(), 8U) << c.name;
            const PipeLook::Seen seen = look.look(c.tail);
            ASSERT_FALSE(seen.refused()) << c.name;
            const std::size_t unseen = c.front_unseen ? 1000 - c.tail : 0;
            EXPECT_EQ(seen.unseen, unseen) << c.name;
            EXPECT_EQ(sys.discarded, unseen) << c.name;
            EXPECT_EQ(std::string(seen.bytes.data(), seen.bytes.size()),
                      input.substr(unseen, 1000 - unseen))
                << c.name;
            ASSERT_FALSE(look.pass(1000)) << c.name;
        }
        EXPECT_EQ(sys.out, input.substr(0, 1000)) << c.name;
    }
}

// Where tee is refused, looking ends at once and the input is read as it is, by plain reads.
TEST(PipeLook, WhereTeeIsRefusedTheInputIsReadPlainly) {
    for (const int refusal : {ENOSYS, EINVAL}) {
        FakeSystem sys;
        sys.input = looked_input(20);
        sys.tee_refusal = refusal;
        const Streams streams = streams_of(sys);
        PipeLook look(streams, look_sizes(64, 4), Memory{});
        EXPECT_TRUE(look.look().refused()) << refusal;
        EXPECT_FALSE(look.usable()) << refusal;
        std::vector<char> room(sys.input.size() + 1);
        const ReadResult read = look.read(room);
        EXPECT_FALSE(read.failure) << refusal;
        EXPECT_EQ(std::string(room.data(), read.count), sys.input) << refusal;
        EXPECT_EQ(sys.bytes_read_by_read, sys.input.size()) << refusal;
    }
}

// A packet anywhere in a look ends looking, and loses nothing: the reads that follow, of fewer
// bytes than a packet, go through the pipe of our own and take every packet whole, and no
// splice carries a packet's mark into the output pipe, whose reader reads 10 bytes at a time.
TEST(PipeLook, APacketInALookEndsLookingAndLosesNothing) {
    const std::string input = looked_input(200);
    for (const std::size_t packets_from : {std::size_t{0}, std::size_t{300}, input.size() - 40}) {
        FakeSystem sys;
        sys.input = input;
        sys.packet = 64;
        sys.packets_from = packets_from;
        sys.output_reads = 10;
        sys.tee_works = true;
        sys.zero_copy_works = true;
        const Streams streams = streams_of(sys);
        {
            PipeLook look(streams, look_sizes(256, 64), Memory{});
            char room[10];
            for (int step = 0; step < 100000; ++step) {
                if (look.usable()) {
                    const PipeLook::Seen seen = look.look();
                    if (!seen.refused()) {
                        ASSERT_FALSE(look.pass(seen.bytes.size())) << packets_from;
                        continue;
                    }
                }
                const ReadResult read = look.read(room);
                ASSERT_FALSE(read.failure) << packets_from;
                if (read.count == 0) {
                    break;
                }
                ASSERT_FALSE(write_all_adding_crs(sys, streams.out, {room, read.count}));
            }
            EXPECT_FALSE(look.usable()) << packets_from;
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
// packets before, between and after plain bytes (the reading end shows none of it), and tee
// works, is refused, or works only for the first looks. Counting from the start, the target
// lies early (line 2) or nowhere (0); counting from the end, it is the last line or the third.
TEST(Packets, AReaderOfSmallReadsGetsEveryByteOfAPacketModeInput) {
    const std::size_t length = packet_input().size();
    using Runs = std::vector<FakeSystem::PacketRun>;
    const struct {
        const char* name;
        std::size_t packets_from;
        bool tee_works;
        int tee_fails_from;  // the tee call from which on tee is refused; 0: never
        Runs runs = {};      // where packets are, if not from packets_from on
    } cases[] = {
        {"packets, looked at", 0, true, 0},
        {"packets, tee refused", 0, false, 0},
        {"packets after the first look", 0, true, 2},
        {"packets from the middle, looked at", length / 2, true, 0},
        // The last bytes of the first look are a packet: a whole read of it shows nothing more.
        {"packets from the end of the first look", 1000 - 40, true, 0},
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
            sys.tee_works = c.tee_works;
            sys.tee_limit = 1000;
            sys.zero_copy_works = true;
            const int fails_from = c.tee_fails_from;
            sys.inject = [fails_from](const char* call, int count) {
                return std::string(call) == "tee" && fails_from != 0 && count >= fails_from ? ENOSYS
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
