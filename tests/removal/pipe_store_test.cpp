// Counting back from the end of a pipe with the held lines in pipes of the run's own, over the
// in-memory system: whatever the pipes, their sizes, the budget or the splices do, the output is
// the model's, the run succeeds, output follows input where it waits, and every pipe is closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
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
using testing::last_lines_size;
using testing::same_bytes;

// Looks of 1 KiB through the hop, peeked at 256 bytes at a time, held pipes of 16 KiB (four slots
// each), and a budget of 128 pipes by descriptors, 2 MiB: far more than these inputs.
constexpr std::size_t kChunk = 1024;
constexpr std::size_t kPipe = 16384;

BufferSizes held_sizes() {
    BufferSizes sizes = default_buffer_sizes();
    sizes.look_chunk = kChunk;
    sizes.peek_chunk = kChunk / 4;
    sizes.pipe_size = kPipe;
    sizes.least_read = 16;
    sizes.io_block = std::max<std::size_t>(sizes.io_block, 16);
    sizes.window_block = std::max<std::size_t>(sizes.window_block, 16);
    sizes.small_block = std::max<std::size_t>(sizes.small_block, 16);
    return sizes;
}

void hold_in_pipes(FakeSystem& sys) {
    sys.hop_works = true;
    sys.tee_works = true;
    sys.zero_copy_works = true;
    sys.descriptors = 1024;
    sys.user_pipe_limit = std::uint64_t{64} << 20;
}

// `count` lines of `width` bytes each, newline included, or of widths that vary where `width`
// is 0; `tail` after them.
std::string lines_of(int count, std::size_t width, const std::string& tail = "") {
    std::string input;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(i);
        const std::size_t wanted = width != 0 ? width : 8 + static_cast<std::size_t>(i % 37);
        line.resize(std::max(wanted, line.size() + 1) - 1, '.');
        input += line + "\n";
    }
    return input + tail;
}

int run_number(FakeSystem& sys, std::int64_t number) {
    const std::string argument = std::to_string(number);
    const char* argv[] = {"dropline", argument.c_str(), nullptr};
    return run(2, argv, sys, Memory{}, held_sizes());
}

struct Case {
    const char* name;
    std::string input;
    std::vector<std::int64_t> numbers;
    std::function<void(FakeSystem&)> setup;
    bool holds;  // the window reaches the pipes, with N = numbers[0]
};

// The same input, then one long line, then short lines again.
const std::string kInput = lines_of(4000, 0);
const std::string kLongLine =
    lines_of(50, 0) + std::string(200000, 'x') + "\n" + lines_of(30, 0, "no newline");
const std::string kHeldLongLine =
    lines_of(50, 0) + std::string(20000, 'x') + "\n" + lines_of(30, 0, "no newline");

std::vector<Case> cases() {
    const auto plain = [](FakeSystem&) {};
    const auto fails_at = [](const char* name, int at, int error) {
        return [name, at, error](FakeSystem& sys) {
            sys.inject = [name, at, error](const char* call, int count) {
                return std::string(call) == name && count == at ? error : 0;
            };
        };
    };
    const std::vector<std::int64_t> far = {-1500, -3999, -4000, -4001, -900, -40};
    std::vector<Case> rows = {
        {"held to the end", kInput, far, plain, true},
        {"without a final newline", kInput + "tail", {-1500, -1, -2, -4000, -4001}, plain, true},
        {"one long line", kLongLine, {-31, -32, -30, -80, -81, -1}, plain, true},
        // The distance's lines fill a look's chunk, less a byte, exactly, or a byte more; and so
        // for a held pipe.
        {"around a chunk", lines_of(3000, 32), {-32, -31, -33, -512, -511, -513}, plain, true},
        {"lines of a pipe's size", lines_of(40, kPipe), {-3, -1, -2, -39, -40, -41}, plain, true},
        {"open_pipe fails for the peek pipe", kInput, far, fails_at("open_pipe", 1, EMFILE), false},
        {"open_pipe fails for the first held pipe", kInput, far, fails_at("open_pipe", 2, EMFILE),
         true},
        {"open_pipe fails mid-run", kInput, far, fails_at("open_pipe", 5, ENFILE), true},
        {"set_nonblocking fails", kInput, far, fails_at("set_nonblocking", 2, EBADF), true},
        {"every size refused", kInput, far, [](FakeSystem& sys) { sys.pipe_size_most = kPipe / 2; },
         true},
        {"a size refused mid-run", kInput, far,
         [](FakeSystem& sys) {
             sys.inject = [&sys](const char* call, int count) {
                 if (std::string(call) == "set_pipe_size" && count == 4) {
                     sys.pipe_size_most = kPipe / 2;
                 }
                 return 0;
             };
         },
         true},
        // Two pipes by descriptors, one of them for the peek, or four by the user's limit (the
        // peek's counted in it): the first look reaches the budget.
        {"budget reached at the first look", kInput, far,
         [](FakeSystem& sys) { sys.descriptors = 16; }, true},
        {"budget by the user's limit at the first look", kInput, far,
         [](FakeSystem& sys) { sys.user_pipe_limit = 4 * 4 * kPipe; }, true},
        // Six pipes by descriptors, 80 KiB held: the far distances outgrow them.
        {"budget reached mid-run", kInput, far, [](FakeSystem& sys) { sys.descriptors = 48; },
         true},
        {"budget too small to start", kInput, far,
         [](FakeSystem& sys) { sys.user_pipe_limit = 4 * kPipe; }, false},
        {"splice from the hop into the pipes refused at once", kInput, far,
         fails_at("splice_from_hop", 1, EINVAL), true},
        {"splice from the hop into the pipes refused part-way", kInput, far,
         fails_at("splice_from_hop", 7, EINVAL), true},
        {"splice from the hop into the pipes fails part-way", kInput, far,
         fails_at("splice_from_hop", 4, EIO), true},
        {"splices cut short", kInput, far, [](FakeSystem& sys) { sys.zero_copy_limit = 333; },
         true},
        {"splice out of the pipes refused at once", kInput, far,
         fails_at("splice_from_pipe", 1, EINVAL), true},
        {"splice out of the pipes refused part-way", kInput, far,
         fails_at("splice_from_pipe", 3, EINVAL), true},
        {"peek's tee refused", kInput, far, fails_at("tee_pipe", 1, EINVAL), true},
        // Fills of the hop that move a few bytes each, until the budget leaves part of a look to
        // the window.
        {"fills of a few bytes", kInput, far,
         [](FakeSystem& sys) {
             sys.hop_limit = 12;
             sys.descriptors = 48;
         },
         true},
        {"fills of a few bytes, splice out refused", kInput, far,
         [](FakeSystem& sys) {
             sys.hop_limit = 12;
             sys.inject = [](const char* call, int) {
                 return std::string(call) == "splice_from_pipe" ? EINVAL : 0;
             };
         },
         true},
        // A long target line held whole in pipes (these pipes take a few splices each: 20 KB):
        // its chunks are spliced into /dev/null, or read and written there where every splice out
        // of the pipes is refused.
        {"one long line held whole", kHeldLongLine, {-32, -31, -33}, plain, true},
        {"one long line held whole, no /dev/null",
         kHeldLongLine,
         {-32, -31, -33},
         fails_at("open_discard", 1, ENOENT),
         true},
        {"one long line held whole, splice out refused",
         kHeldLongLine,
         {-32, -31, -33},
         [](FakeSystem& sys) {
             sys.inject = [](const char* call, int) {
                 return std::string(call) == "splice_from_pipe" ? EINVAL : 0;
             };
         },
         true},
        // The kernel stops sending the input's pages from the socket: the window moves to memory.
        {"the splice into the hop fails mid-run", kInput, far, fails_at("splice_into_hop", 9, EIO),
         true},
        // Once the pipes hold the window, the input comes a byte at a time: every fill moves
        // one byte, which is not the end.
        {"a byte at a time once held",
         lines_of(600, 0),
         {-500, -599, -600, -601, -40},
         [](FakeSystem& sys) {
             sys.inject = [&sys](const char* call, int) {
                 if (std::string(call) == "splice_into_hop" && sys.pipes_made > 0) {
                     sys.hop_limit = 1;
                 }
                 return 0;
             };
         },
         true},
        // The writer takes up packets part-way: the look stops at the first one it sees, and
        // none reaches an output whose reader reads a few bytes at a time.
        {"packets part-way", kInput, far,
         [](FakeSystem& sys) {
             sys.packet = 64;
             sys.packets_from = kInput.size() - 20000;
             sys.output_reads = 5;
         },
         true},
    };
    return rows;
}

TEST(PipeStore, EveryRunGivesTheModelsOutputAndClosesItsPipes) {
    for (const Case& c : cases()) {
        for (const std::int64_t number : c.numbers) {
            const std::string where = std::string(c.name) + ", N=" + std::to_string(number);
            FakeSystem sys;
            sys.input = c.input;
            hold_in_pipes(sys);
            c.setup(sys);
            EXPECT_EQ(run_number(sys, number), 0) << where;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(c.input, number))) << where;
            EXPECT_EQ(sys.err, "") << where;
            EXPECT_EQ(sys.pipes_open, 0) << where;
            EXPECT_EQ(sys.fresh_pipes_open(), 0U) << where;
            if (number == c.numbers.front()) {
                EXPECT_EQ(sys.pipes_made > 0, c.holds) << where;
            }
            // The budget's descriptors, and the hop's pair of sockets and /dev/null.
            if (sys.descriptors != 0) {
                EXPECT_LE(static_cast<std::uint64_t>(sys.most_pipes_open), sys.descriptors / 4 + 4)
                    << where;
            }
        }
    }
}

// A pipe of less than the size asked, refused by the system or given past the user's limit,
// ends the chain before a byte goes into it: the window holds the lines.
TEST(PipeStore, APipeOfLessThanTheSizeAskedIsNotUsed) {
    const std::function<void(FakeSystem&)> setups[] = {
        [](FakeSystem& sys) { sys.pipe_size_most = kPipe / 2; },
        // The peek's pipe, of the system's size, takes up the user's pipes.
        [](FakeSystem& sys) {
            sys.pipe_buffer = 8 * kPipe;
            sys.user_pipe_limit = 8 * kPipe;
        },
    };
    for (const auto& setup : setups) {
        FakeSystem sys;
        sys.input = kInput;
        hold_in_pipes(sys);
        setup(sys);
        EXPECT_EQ(run_number(sys, -1500), 0);
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(kInput, -1500)));
        EXPECT_EQ(sys.pipes_made, 2);  // the peek's, and the one refused
        EXPECT_EQ(sys.pipes_open, 0);
    }
}

// The peek's pipe is one pipe of the budget and holds none of the lines: a budget of two pipes
// holds one pipe of lines, too few for the window and two looks, and the window keeps them.
TEST(PipeStore, ThePeeksPipeIsCountedOnceInTheBudget) {
    BufferSizes sizes = held_sizes();
    sizes.pipe_size = 2 * kChunk;
    const std::string input = lines_of(600, 0);
    for (const std::int64_t number : {-300, -1}) {
        FakeSystem sys;
        sys.input = input;
        hold_in_pipes(sys);
        sys.user_pipe_limit = 4 * 2 * sizes.pipe_size;
        const std::string argument = std::to_string(number);
        const char* argv[] = {"dropline", argument.c_str(), nullptr};
        EXPECT_EQ(run(2, argv, sys, Memory{}, sizes), 0) << number;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(input, number))) << number;
        EXPECT_EQ(sys.pipes_made, 0) << number;
    }
}

// A read from the held pipes that fails is the input's failure: no output of the held lines.
TEST(PipeStore, AFailedReadOfTheHeldPipesIsReported) {
    for (const std::int64_t number : {-1500, -4000}) {
        FakeSystem sys;
        sys.input = kInput;
        hold_in_pipes(sys);
        sys.zero_copy_works = true;
        sys.inject = [](const char* call, int) {
            return std::string(call) == "read_pipe" ? EIO : 0;
        };
        EXPECT_NE(run_number(sys, number), 0) << number;
        EXPECT_EQ(sys.err, testing::read_error(EIO)) << number;
        EXPECT_EQ(sys.pipes_open, 0) << number;
    }
}

// The window moves into the pipes, which were reserved for its bytes, and a write of them fails or
// they take fewer: the input's failure, never a run that goes on without those bytes.
TEST(PipeStore, AWindowThatThePipesDoNotTakeWholeIsAFailure) {
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> setup;
    } rows[] = {
        {"a write into the first pipe fails",
         [](FakeSystem& sys) {
             sys.inject = [](const char* call, int count) {
                 return std::string(call) == "write_pipe" && count == 1 ? EIO : 0;
             };
         }},
        // Five pipes by descriptors, each of which takes one write of 7 bytes and is then full.
        {"the pipes take too few",
         [](FakeSystem& sys) {
             sys.descriptors = 48;
             sys.call_limits["write_pipe"] = 7;
             sys.inject = [](const char* call, int) {
                 return std::string(call) == "write_pipe" ? EAGAIN : 0;
             };
         }},
    };
    const std::string expected = drop_line_model(kInput, -1500);
    for (const auto& row : rows) {
        FakeSystem sys;
        sys.input = kInput;
        hold_in_pipes(sys);
        row.setup(sys);
        EXPECT_EQ(run_number(sys, -1500), 1) << row.name;
        EXPECT_EQ(sys.err, testing::read_error(EIO)) << row.name;
        EXPECT_TRUE(same_bytes(sys.out, expected.substr(0, sys.out.size()))) << row.name;
        EXPECT_GT(sys.pipes_made, 0) << row.name;
        EXPECT_EQ(sys.pipes_open, 0) << row.name;
    }
}

// Where the input waits, the held bytes before the last lines are peeked at to find the cut: a
// peek whose read fails is the input's failure, never a reason to go back to the window (a peek
// that the system refuses is one: "peek's tee refused" above).
TEST(PipeStore, AFailedPeekOfTheHeldPipesIsReported) {
    FakeSystem sys;
    sys.input = kInput;
    hold_in_pipes(sys);
    sys.input_waits = true;
    sys.inject = [](const char* call, int count) {
        return std::string(call) == "read_pipe" && count == 1 ? EIO : 0;
    };
    EXPECT_EQ(run_number(sys, -1500), 1);
    EXPECT_EQ(sys.err, testing::read_error(EIO));
    EXPECT_GT(sys.pipes_made, 0);
    EXPECT_EQ(sys.pipes_open, 0);
}

// Where the input waits, what the window would have written is written before the next look:
// at every fill of the hop while lines are held in pipes, the output holds every byte before
// the last lines of what was taken in.
TEST(PipeStore, OutputFollowsInputThatWaits) {
    const struct {
        const char* name;
        std::string input;
        std::int64_t number;
        bool tee_refused = false;  // the pipes cannot show their front: the window goes on
    } rows[] = {
        {"short lines", kInput, -1500},
        {"lines around a chunk", lines_of(3000, 32), -33},
        {"a long line", kLongLine, -31},
        {"no final newline", kInput + "tail", -900},
        {"short lines, tee refused", kInput, -1500, true},
    };
    for (const auto& row : rows) {
        FakeSystem sys;
        sys.input = row.input;
        hold_in_pipes(sys);
        sys.input_waits = true;
        int behind = 0;
        int probes = 0;
        const auto distance = static_cast<std::uint64_t>(-row.number);
        sys.inject = [&](const char* call, int) {
            const std::string name = call;
            if (row.tee_refused && name == "tee_pipe") {
                return EINVAL;
            }
            // Each fill of the hop and, once the window goes on, each read of the input comes
            // after all that was taken before it is accounted for.
            if ((name == "splice_into_hop" && sys.fresh_pipes_open() > 0) ||
                (row.tee_refused && (name == "splice_into_hop" || name == "read"))) {
                const std::string_view taken = std::string_view(sys.input).substr(0, sys.position);
                const std::size_t due = taken.size() - last_lines_size(taken, distance);
                ++probes;
                behind += sys.out.size() < due || sys.out.compare(0, due, sys.input, 0, due) != 0;
            }
            return 0;
        };
        EXPECT_EQ(run_number(sys, row.number), 0) << row.name;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(row.input, row.number))) << row.name;
        EXPECT_GT(probes, 2) << row.name;
        EXPECT_EQ(behind, 0) << row.name;
        EXPECT_EQ(sys.pipes_open, 0) << row.name;
    }
}

// The system gives a pipe a page at the least, more than a size below it asks: the pipes still
// take no more than the budget, which is within the window's limit, so lines past that limit
// fail as the window's do, and lines within it come out whole.
TEST(PipeStore, PipesLargerThanAskedHoldNoMoreThanTheBudget) {
    BufferSizes sizes = held_sizes();
    sizes.pipe_size = 2048;
    sizes.window_max = 24 * 1024;
    // Short enough to end within pipes of a page each, not within the budget.
    const std::string input = lines_of(1300, 0);
    for (const std::int64_t number : {-1300, -1200, -600}) {
        const bool past_limit =
            last_lines_size(input, static_cast<std::uint64_t>(-number)) > sizes.window_max;
        FakeSystem sys;
        sys.input = input;
        hold_in_pipes(sys);
        const std::string argument = std::to_string(number);
        const char* argv[] = {"dropline", argument.c_str(), nullptr};
        EXPECT_EQ(run(2, argv, sys, Memory{}, sizes), past_limit ? 1 : 0) << number;
        EXPECT_EQ(sys.err, past_limit ? "  X_X\n" : "") << number;
        if (!past_limit) {
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(input, number))) << number;
        }
        EXPECT_GT(sys.pipes_made, 0) << number;
        EXPECT_EQ(sys.pipes_open, 0) << number;
    }
}

// Every call that the held pipes and the hop make, interrupted (EINTR), told to wait (EAGAIN) or
// cut short to a few bytes a call: where the call is made, the run gives the model's output, or
// reports the injected error as a failure to read, with status 1 and only bytes that precede
// the target written; and every pipe is closed. A fresh pipe's write end is non-blocking and
// says EAGAIN only when full, so there it says that a pipe holding bytes is full. The hop's
// socket holds the bytes that a peek or read asks for: an EAGAIN there is reported.
struct StoreFault {
    const char* call;
    std::vector<int> ats;  // its calls that fail, from 1
    bool moves;            // it moves bytes, and may be cut short
    // The errors and calls that the run reports: a socket that holds the bytes asked for says
    // neither EAGAIN nor EINTR to setting a peek offset.
    std::vector<std::pair<int, int>> reported;
};

std::vector<StoreFault> store_faults() {
    return {
        {"open_socket_pair", {1}, false, {}},
        {"set_send_buffer", {1}, false, {}},
        {"set_peek_offset", {1, 2}, false, {{EINTR, 2}, {EAGAIN, 2}}},
        {"peek", {1, 3, 50}, true, {{EAGAIN, 3}, {EAGAIN, 50}}},
        {"splice_into_hop", {1, 3, 50}, true, {}},
        {"read_hop", {1, 3}, true, {{EAGAIN, 1}, {EAGAIN, 3}}},
        {"splice_from_hop", {1, 3, 50}, true, {}},
        // The held pipes' own calls.
        {"open_pipe", {1, 3, 5}, false, {}},
        {"set_pipe_size", {1, 3}, false, {}},
        {"set_nonblocking", {1, 3}, false, {}},
        {"write_pipe", {1}, true, {}},
        {"read_pipe", {1, 3, 20}, true, {}},
        {"splice_from_pipe", {1, 3, 7, 20}, true, {}},
        {"tee_pipe", {1, 3, 20}, true, {}},
    };
}

TEST(PipeStore, InterruptedWaitingAndShortCallsOfTheStoreGiveTheModelOrAFailure) {
    // The input read at once, or waiting, so that the held bytes are peeked at and flushed; and
    // fills of the hop of a few bytes each.
    const std::function<void(FakeSystem&)> modes[] = {
        [](FakeSystem&) {},
        [](FakeSystem& sys) { sys.input_waits = true; },
        [](FakeSystem& sys) { sys.hop_limit = 12; },
    };
    const std::string input = kInput + "tail";
    constexpr std::size_t kShort = 7;
    for (const StoreFault& fault : store_faults()) {
        // Each error at each of the calls, and then every call cut short (-1).
        std::vector<std::pair<int, int>> injections;
        for (const int error : {EINTR, EAGAIN}) {
            for (const int at : fault.ats) {
                injections.emplace_back(error, at);
            }
        }
        if (fault.moves) {
            injections.emplace_back(0, -1);
        }
        for (const auto& [error, at] : injections) {
            const std::string what =
                std::string(fault.call) + ", " +
                (error == 0 ? "cut short"
                            : std::string(strerror(error)) + " at " + std::to_string(at));
            int fired = 0;
            for (const auto& mode : modes) {
                for (const std::int64_t number : {-1500, -4001, -40, -1}) {
                    const std::string where = what + ", N=" + std::to_string(number);
                    FakeSystem sys;
                    sys.input = input;
                    hold_in_pipes(sys);
                    mode(sys);
                    bool failed = false;
                    if (error == 0) {
                        sys.call_limits[fault.call] = kShort;
                    }
                    const std::string call = fault.call;
                    sys.inject = [&, call](const char* name, int count) {
                        if (call != name || (at > 0 && count != at)) {
                            return 0;
                        }
                        failed = error != 0;
                        ++fired;
                        return error;
                    };
                    const int status = run_number(sys, number);
                    const std::string expected = drop_line_model(input, number);
                    const bool reported =
                        failed && std::find(fault.reported.begin(), fault.reported.end(),
                                            std::pair{error, at}) != fault.reported.end();
                    if (reported) {
                        EXPECT_EQ(status, 1) << where;
                        EXPECT_EQ(sys.err, testing::read_error(error)) << where;
                        EXPECT_TRUE(same_bytes(sys.out, expected.substr(0, sys.out.size())))
                            << where;
                    } else {
                        EXPECT_EQ(status, 0) << where;
                        EXPECT_EQ(sys.err, "") << where;
                        EXPECT_TRUE(same_bytes(sys.out, expected)) << where;
                    }
                    EXPECT_EQ(sys.pipes_open, 0) << where;
                    EXPECT_EQ(sys.fresh_pipes_open(), 0U) << where;
                }
            }
            EXPECT_GT(fired, 0) << what << ": the call is never made";
        }
    }
}

}  // namespace
}  // namespace dropline
