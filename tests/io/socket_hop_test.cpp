// The hop through a socket pair of the run's own, over the in-memory system: from an input pipe
// whose writer switches packets on and off, to an output pipe whose reader reads five bytes at a
// time (so that a spliced packet mark would lose bytes), every strategy gives the model's
// output, whether the hop serves, cannot be had, or fails part-way and reads of the input take
// over; and a failure of the hop's own calls with bytes in it is reported, never passed off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "fake_system.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "program/run.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::FakeSystem;
using testing::same_bytes;

// Looks of 1 KiB, peeks of 256 bytes, pipes of 16 KiB: the held window is reached at -1500.
BufferSizes hop_sizes() {
    BufferSizes sizes = default_buffer_sizes();
    sizes.look_chunk = 1024;
    sizes.peek_chunk = 256;
    sizes.pipe_size = 16384;
    sizes.least_read = 16;
    sizes.io_block = std::max<std::size_t>(sizes.io_block, 16);
    sizes.window_block = std::max<std::size_t>(sizes.window_block, 16);
    sizes.small_block = std::max<std::size_t>(sizes.small_block, 16);
    return sizes;
}

std::string lines_of(int count) {
    std::string input;
    for (int i = 1; i <= count; ++i) {
        input += "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 29), '.');
        input += "\n";
    }
    return input;
}

const std::string kInput = lines_of(4000) + "no newline";

// The writer sends plain bytes, then packets of 64 bytes, then plain bytes, and packets again.
void switching_writer(FakeSystem& sys) {
    sys.packet = 64;
    const std::size_t quarter = kInput.size() / 4;
    sys.packet_runs = {{quarter, 2 * quarter}, {3 * quarter, kInput.size()}};
    sys.output_reads = 5;
}

// A pipe of `input` into `output`, where tee, splice and the hop work, within a budget of
// `descriptors` and far more of the user's pipes than these inputs need.
void with_the_hop(FakeSystem& sys, const std::string& input, FileKind output,
                  std::uint64_t descriptors = 1024) {
    sys.input = input;
    sys.output_kind = output;
    sys.tee_works = true;
    sys.zero_copy_works = true;
    sys.hop_works = true;
    sys.descriptors = descriptors;
    sys.user_pipe_limit = std::uint64_t{64} << 20;
}

int run_number(FakeSystem& sys, std::int64_t number) {
    const std::string argument = std::to_string(number);
    const char* argv[] = {"dropline", argument.c_str(), nullptr};
    return run(2, argv, sys, Memory{}, hop_sizes());
}

// A call of the hop's that fails with `error` the `at`-th time, or every time from then on.
std::function<void(FakeSystem&)> fails(const char* name, int at, int error, bool on = false) {
    return [name, at, error, on](FakeSystem& sys) {
        sys.inject = [name, at, error, on](const char* call, int count) {
            return std::string(call) == name && (count == at || (on && count > at)) ? error : 0;
        };
    };
}

struct Case {
    const char* name;
    std::function<void(FakeSystem&)> setup;
    bool used;  // the hop moves bytes, N = 0 into a pipe
};

TEST(SocketHop, EveryFallbackKeepsEveryByte) {
    const auto plain = [](FakeSystem&) {};
    const Case cases[] = {
        {"the hop serves", plain, true},
        {"no socket pair on this system", [](FakeSystem& sys) { sys.hop_works = false; }, false},
        {"the socket pair cannot be had", fails("open_socket_pair", 1, EMFILE), false},
        {"too few descriptors", [](FakeSystem& sys) { sys.descriptors = 4; }, false},
        {"a send buffer below the least", [](FakeSystem& sys) { sys.hop_buffer = kHopLeast - 1; },
         false},
        {"the send buffer refused", fails("set_send_buffer", 1, ENOPROTOOPT), false},
        {"no peek offset", fails("set_peek_offset", 1, EOPNOTSUPP), false},
        {"no splice into a socket", fails("splice_into_hop", 1, EINVAL, true), false},
        {"pages a socket may not send, at once", fails("splice_into_hop", 1, EIO), false},
        {"pages a socket may not send, part-way", fails("splice_into_hop", 6, EIO), true},
        // No pipes to hold a window: the window's reads go through the hop, until it fails.
        {"pages a socket may not send, on a read",
         [](FakeSystem& sys) {
             sys.user_pipe_limit = 16384;
             sys.hop_limit = 100;
             fails("splice_into_hop", 40, EIO)(sys);
         },
         true},
        {"every move of the hop's short", [](FakeSystem& sys) { sys.hop_limit = 7; }, true},
        // No /dev/null: the run goes on without it (a long target line held in pipes is then
        // read and left, as PipeStore's rows show), and the input, where it fills its pipe, is
        // read a pipe's worth at a time once the hop fails.
        {"no /dev/null", fails("open_discard", 1, ENOENT, true), true},
        {"no /dev/null, the input read a pipe's worth at a time",
         [](FakeSystem& sys) {
             sys.input_fills_its_pipe = true;
             fails("open_discard", 1, ENOENT, true)(sys);
         },
         true},
        {"a send buffer of the least", [](FakeSystem& sys) { sys.hop_buffer = kHopLeast; }, true},
        {"EINTR into the hop", fails("splice_into_hop", 3, EINTR), true},
        {"EAGAIN into the hop", fails("splice_into_hop", 3, EAGAIN), true},
        {"EINTR out of the hop", fails("splice_from_hop", 2, EINTR), true},
        {"EINTR on a read of the hop", fails("read_hop", 1, EINTR), true},
        {"EINTR on a peek", fails("peek", 2, EINTR), true},
    };
    const std::int64_t numbers[] = {0, 1, 2000, 4001, -1, -2, -40, -1500, -4000, -4001};
    const FileKind outputs[] = {FileKind::pipe, FileKind::regular};
    for (const Case& c : cases) {
        for (const FileKind output : outputs) {
            for (const std::int64_t number : numbers) {
                const std::string where =
                    std::string(c.name) + ", N=" + std::to_string(number) +
                    (output == FileKind::pipe ? ", to a pipe" : ", to a file");
                FakeSystem sys;
                with_the_hop(sys, kInput, output);
                switching_writer(sys);
                c.setup(sys);
                EXPECT_EQ(run_number(sys, number), 0) << where;
                EXPECT_TRUE(same_bytes(sys.out, drop_line_model(kInput, number))) << where;
                EXPECT_EQ(sys.err, "") << where;
                EXPECT_EQ(sys.pipes_open, 0) << where;
                if (number == 0 && output == FileKind::pipe) {
                    EXPECT_EQ(sys.hop_filled > 0, c.used) << where;
                }
            }
        }
    }
}

// A fill whose splice would block even once the wait said the input holds bytes is a refusal:
// the hop is given up after one wait, and the input read, never tried again without end (a
// bound of the fake's stops a loop that would, so that the count shows it).
TEST(SocketHop, AFillThatWouldBlockOnceTheInputIsReadyGivesUpTheHop) {
    for (const std::int64_t number : {0, 1, -1, -1500}) {
        FakeSystem sys;
        with_the_hop(sys, kInput, FileKind::pipe);
        int tries = 0;
        sys.inject = [&tries](const char* call, int) {
            if (std::string(call) != "splice_into_hop") {
                return 0;
            }
            return ++tries < 100 ? EAGAIN : EIO;
        };
        EXPECT_EQ(run_number(sys, number), 0) << number;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(kInput, number))) << number;
        EXPECT_EQ(tries, 2) << number;
        EXPECT_EQ(sys.hop_filled, 0U) << number;
    }
}

// Into a file the hop is never opened, nor pipes to hold the window, which stays in memory: the
// other strategies splice from the input, or read it, as before.
// Into a file or a device, no look is had, and the window stays in memory, far back too, where
// pipes would hold it into a pipe.
TEST(SocketHop, IntoAFileOrADeviceNothingUsesIt) {
    for (const FileKind output : {FileKind::regular, FileKind::character_device}) {
        for (const std::int64_t number : {0, 1, 2000, -1, -1500}) {
            FakeSystem sys;
            with_the_hop(sys, kInput, output);
            EXPECT_EQ(run_number(sys, number), 0) << number;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(kInput, number))) << number;
            EXPECT_EQ(sys.hop_filled, 0U) << number;
            EXPECT_EQ(sys.pipes_made, 0) << number;
        }
    }
}

// A window held in pipes outgrows its budget and moves to memory; then the lines grow short,
// the window looks again, and what it passes leaves the hop for the output pipe.
TEST(SocketHop, AfterTheHeldWindowShortLinesPassOn) {
    std::string input;
    for (int i = 0; i < 60; ++i) {
        input += std::string(4000, static_cast<char>('a' + i % 26)) + "\n";
    }
    input += lines_of(3000);
    for (const std::int64_t number : {-40, -41, -1}) {
        FakeSystem sys;
        with_the_hop(sys, input, FileKind::pipe, 48);
        EXPECT_EQ(run_number(sys, number), 0) << number;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(input, number))) << number;
        EXPECT_EQ(sys.err, "") << number;
        EXPECT_GT(sys.hop_filled, 0U) << number;
        EXPECT_EQ(sys.pipes_open, 0) << number;
    }
}

// Without /dev/null, and with looks that see too little, the window's reads take the input
// itself a pipe's worth at a time, more than their room in windows of small blocks, and hand the
// rest out to the next; once the window is held in pipes and the hop opens, those bytes still
// come first.
TEST(SocketHop, BytesReadAheadOfTheHopComeFirst) {
    BufferSizes sizes = hop_sizes();
    sizes.io_block = 4096;
    sizes.window_block = 8192;
    for (const std::int64_t number : {-1500, -4000, -1}) {
        for (const FileKind output : {FileKind::pipe, FileKind::regular}) {
            FakeSystem sys;
            with_the_hop(sys, kInput, output);
            sys.input_fills_its_pipe = true;
            sys.tee_limit = 12;  // looks that see too little: reads take the input
            fails("open_discard", 1, ENOENT, true)(sys);
            const std::string argument = std::to_string(number);
            const char* argv[] = {"dropline", argument.c_str(), nullptr};
            EXPECT_EQ(run(2, argv, sys, Memory{}, sizes), 0) << number;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(kInput, number))) << number;
            EXPECT_EQ(sys.err, "") << number;
        }
    }
}

// A call of the hop's that fails while bytes wait in it: the run fails with the stream's own
// message, whatever was written before.
TEST(SocketHop, AFailureWithBytesInTheHopIsReported) {
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> setup;
        std::string message;
    } rows[] = {
        {"a peek fails", fails("peek", 3, EIO), testing::read_error(EIO)},
        {"a read of the hop fails", fails("read_hop", 2, EIO), testing::read_error(EIO)},
        {"a splice out of the hop fails", fails("splice_from_hop", 2, EPIPE),
         testing::write_error(EPIPE)},
        {"a peek offset refused part-way", fails("set_peek_offset", 2, ENOMEM),
         testing::read_error(ENOMEM)},
    };
    for (const auto& row : rows) {
        int failed = 0;
        for (const std::int64_t number : {1, -1, -1500}) {
            const std::string where = std::string(row.name) + ", N=" + std::to_string(number);
            FakeSystem sys;
            with_the_hop(sys, kInput, FileKind::pipe);
            row.setup(sys);
            const int status = run_number(sys, number);
            // A call that the run never makes for this N fails nothing.
            if (status == 0) {
                EXPECT_TRUE(same_bytes(sys.out, drop_line_model(kInput, number))) << where;
                continue;
            }
            ++failed;
            EXPECT_EQ(status, 1) << where;
            EXPECT_EQ(sys.err, row.message) << where;
            EXPECT_EQ(sys.pipes_open, 0) << where;
        }
        EXPECT_GT(failed, 0) << row.name << ": no run met the failure";
    }
}

}  // namespace
}  // namespace dropline
