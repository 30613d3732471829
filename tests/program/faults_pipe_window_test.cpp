// The real binary counting far back through a pipe, its window held in pipes of its own: the exact
// bytes wherever the budget of those pipes ends and wherever writes leave the held bytes, input
// that comes a byte at a time, the user's other pipes left their size, outputs that a splice
// cannot serve, and output that follows input.
// The terminals of these rows are made with posix_openpt, grantpt, unlockpt and ptsname, which
// POSIX.1-2008 has among its X/Open System Interfaces.
#if !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "fault_cases.hpp"
#include "lines.hpp"
#include "model.hpp"
#include "process.hpp"
#include "same_bytes.hpp"
#include "strace.hpp"
#include "terminal.hpp"
#include "users.hpp"

namespace dropline::testing {
namespace {

// What strace shows of the store that holds a window in pipes: the pipes the run made from its
// first look until the store was closed (the store's peek pipe, then its pipes of held bytes),
// and whether the held bytes moved to memory: the input is looked at or read again after the
// store's first pipe of held bytes is closed.
struct StoreSeen {
    int pipes = 0;
    bool moved = false;
};

// From a log of `strace -f -o FILE -e trace=pipe,pipe2,close,splice,read`. A sanitizer probes
// memory through a pipe of its own, which it closes at once, at any time: a pipe whose two ends
// are the next two calls' closes is not the store's.
StoreSeen store_in(const std::string& log) {
    std::vector<std::string> calls;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::size_t name = std::min(log.find_first_not_of("0123456789 ", at), end);
        calls.push_back(log.substr(name, end - name));
        at = end + 1;
    }
    const auto end_of = [](const std::string& pipe, std::size_t which) {
        const std::size_t from = which == 0 ? pipe.find('[') + 1 : pipe.find(", ") + 2;
        return "close(" + pipe.substr(from, pipe.find_first_of(",]", from) - from) + ")";
    };
    StoreSeen seen;
    bool looked = false;
    std::string held;  // "close(FD)" of the read end of the store's first pipe of held bytes
    bool closed = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        const bool pipe = call.rfind("pipe(", 0) == 0 || call.rfind("pipe2(", 0) == 0;
        if (pipe && i + 2 < calls.size() && calls[i + 1].rfind(end_of(call, 0), 0) == 0 &&
            calls[i + 2].rfind(end_of(call, 1), 0) == 0) {
            i += 2;
            continue;
        }
        // A look splices the input into the hop; once the window is in memory, it reads the
        // input too.
        if (call.rfind("splice(0,", 0) == 0) {
            seen.moved = seen.moved || closed;
            looked = true;
        } else if (call.rfind("read(0,", 0) == 0) {
            seen.moved = seen.moved || closed;
        } else if (looked && !closed && pipe) {
            if (++seen.pipes == 2) {
                held = end_of(call, 0);
            }
        } else if (!held.empty() && call.rfind(held, 0) == 0) {
            closed = true;
        }
    }
    return seen;
}

// Runs `number` on `input` through real pipes, written all at once and read 64 KiB at a time,
// with at most `descriptors` open (none: as the test has it), and the trace of `trace_calls`
// into `trace` where that is not empty, with the fault `injection` (strace's -e inject=) where
// that is not empty.
Outcome run_through_pipes(const std::string& number, const std::string& input, int descriptors,
                          const std::string& trace, const std::string& trace_calls,
                          const std::string& injection = "") {
    TempDir dir;
    Pipe feed;
    Pipe output;
    std::thread writer([&] {
        write_all_to(feed.write_end, input);
        feed.close_write();
    });
    Collector collector(output.read_end);
    Launch options({"dropline", number}, feed.read_end, output.write_end, -1);
    options.timeout_seconds = 60;
    if (descriptors > 0) {
        options.shell_prefix = "ulimit -n " + std::to_string(descriptors) + ";";
    }
    if (!trace.empty()) {
        // Stopped only at the calls traced: a sanitized program starts slowly under ptrace.
        std::vector<std::string> strace = {"--seccomp-bpf", "-o", trace, "-e",
                                           "trace=" + trace_calls};
        if (!injection.empty()) {
            strace.insert(strace.end(), {"-e", "inject=" + injection});
        }
        options.wrapper = under_strace(strace);
    }
    const Result result = run_fds(dir, options);
    feed.close_read();
    output.close_write();
    writer.join();
    return {collector.finish(), result.err, result.status};
}

// A splice into the held pipes that would block, where the pipe is empty: through the hop, the
// bytes that the look saw wait in the run's own socket, where nothing else can take them, so
// the held bytes move to memory and the run goes on there, never taking it for the end of the
// input (which gave status 0 with 2 MiB of 20 out). strace makes the splice of each count say
// EAGAIN; the count that meets a fresh pipe depends on the kernel, so several are tried.
TEST(Faults, AWindowHeldInPipesGivesExactBytesWhereAMoveIntoItsPipesWouldBlock) {
    if (!have_strace() || !platform_makes_linux_calls()) {
        GTEST_SKIP() << "needs strace and the Linux program";
    }
    const std::size_t pipe = default_buffer_sizes().pipe_size;
    const std::string input = make_lines({.count = static_cast<int>(20 * pipe / 32), .width = 31});
    const int distance = static_cast<int>(2 * pipe / 32);
    const std::string number = std::to_string(-distance);
    const std::string expected = drop_line_model(input, -distance);
    for (const int at : {8, 19, 25, 40}) {
        const std::string where = "splice " + std::to_string(at) + " says EAGAIN";
        TempDir dir;
        const Outcome outcome = run_through_pipes(number, input, 0, dir.path("trace"), "splice",
                                                  "splice:error=EAGAIN:when=" + std::to_string(at));
        EXPECT_EQ(outcome.status, 0) << where;
        EXPECT_EQ(outcome.err, "") << where;
        EXPECT_TRUE(same_bytes(outcome.out, expected))
            << where << ": " << outcome.out.size() << " of " << expected.size() << " bytes";
    }
}

// The bytes of pipe buffers that one user's pipes may hold before the kernel gives that user's
// new pipes two pages each and refuses them a size (pipe-user-pages-soft); 0 where it sets no
// limit or cannot be read.
std::uint64_t user_pipe_limit() {
    std::ifstream file("/proc/sys/fs/pipe-user-pages-soft");
    std::uint64_t pages = 0;
    const long page = sysconf(_SC_PAGESIZE);
    return file >> pages && page > 0 ? pages * static_cast<std::uint64_t>(page) : 0;
}

// In a process of its own, of the user it runs as: the program counts back past all of
// `fed` bytes of short lines written into a pipe, whose writer then waits with the pipe open;
// while it waits, a pipe the same user makes gets the kernel's 64 KiB, and the user may still
// give `sized` more pipes 1 MiB each. Then the input ends, and every byte comes out. What went
// wrong, or nothing.
std::string probe_the_users_pipes(std::uint64_t fed, std::size_t sized) {
#if defined(F_GETPIPE_SZ)
    Pipe feed;
    Pipe output;
    std::atomic<bool> paused{false};
    std::atomic<bool> resume{false};
    std::uint64_t written = 0;
    std::thread writer([&] {
        const std::string chunk = numbered_lines(20000);
        while (written < fed) {
            std::size_t done = 0;
            for (ssize_t n = 0; done < chunk.size(); done += static_cast<std::size_t>(n)) {
                if ((n = write(feed.write_end, chunk.data() + done, chunk.size() - done)) <= 0) {
                    break;
                }
            }
            written += done;
            if (done != chunk.size()) {
                break;
            }
        }
        paused = true;
        while (!resume) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        feed.close_write();
    });
    std::uint64_t out = 0;
    std::thread reader([&] {
        std::vector<char> buffer(1 << 20);
        for (ssize_t n = 0; (n = read(output.read_end, buffer.data(), buffer.size())) > 0;) {
            out += static_cast<std::uint64_t>(n);
        }
    });
    int status = -1;
    std::thread runner([&] {
        // Counted from far past the input's start: every line is held to the end.
        Launch options({"dropline", "-1000000000"}, feed.read_end, output.write_end, -1);
        options.timeout_seconds = 60;
        options.file_size_limit = std::int64_t{1} << 20;
        status = launch(options);
        output.close_write();
        // The writer, should it still be writing, finds no reader and stops.
        feed.close_read();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!paused && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What the input pipe still holds is taken in meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string wrong;
    int fds[2];
    open_pipe(fds);
    const int size = fcntl(fds[1], F_GETPIPE_SZ);
    close(fds[0]);
    close(fds[1]);
    if (size != 65536) {
        wrong += "a new pipe has " + std::to_string(size) + " bytes, not 65536; ";
    }
    std::vector<int> probes;
    std::size_t given = 0;
    for (; given < sized; ++given) {
        open_pipe(fds);
        probes.insert(probes.end(), {fds[0], fds[1]});
        if (fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < 0) {
            break;
        }
    }
    for (const int fd : probes) {
        close(fd);
    }
    if (given < sized) {
        wrong += "only " + std::to_string(given) + " of " + std::to_string(sized) +
                 " new pipes could have 1 MiB; ";
    }
    resume = true;
    writer.join();
    runner.join();
    reader.join();
    if (written < fed) {
        wrong += "the writer stopped after " + std::to_string(written) + " bytes; ";
    }
    if (status != 0 || out != written) {
        wrong += "status " + std::to_string(status) + " with " + std::to_string(out) + " of " +
                 std::to_string(written) + " bytes out; ";
    }
    return wrong;
#else
    (void)fed;
    (void)sized;
    return "skip: only Linux tells a pipe's size";
#endif
}

// Counted far back through a pipe, the last lines wait in pipes of the run's own within a
// budget: a quarter of the descriptors the run may open, two a pipe, one of them the store's
// peek pipe. With the descriptors few, the budget is reached: at the second pipe of held bytes
// (a single one holds too little to start: the window and two looks), or mid-run, with several
// filled; the held bytes then move to the memory window and the run goes
// on. Whichever, the bytes are the model's, for lines of a store's pipe (1 MiB) with a longer
// one among them, lines of a sixteenth of that, short lines whose window takes several pipes,
// and a line longer than the budget that is dropped. strace tells that the store was used, how
// far, and whether the bytes moved to memory.
TEST(Faults, AWindowHeldInPipesGivesExactBytesWhereverItsBudgetEnds) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program holds no window in pipes";
    }
    // A pipe of the store: the size the run asks of its pipes.
    const std::size_t pipe = default_buffer_sizes().pipe_size;
    const auto lines_of = [](std::size_t width, int count) {
        return make_lines({.count = count, .word = "", .width = width - 1});
    };
    const struct {
        const char* name;
        std::string input;
        const char* number;
    } shapes[] = {
        {"lines of a pipe, one of six pipes among them",
         lines_of(pipe, 8) + lines_of(6 * pipe, 1) + lines_of(pipe, 8), "-1"},
        {"lines of a sixteenth of a pipe", lines_of(pipe / 16, 200), "-100"},
        {"short lines", lines_of(10, kTiny ? 6000 : 1000000), kTiny ? "-3000" : "-500000"},
        {"a line longer than the budget, dropped",
         lines_of(10, 100) + lines_of(8 * pipe, 1) + "last\n", "-2"},
    };
    const struct {
        const char* name;
        int descriptors;
        int pipes;  // that the store made, where it reached its budget
        bool moved;
    } budgets[] = {
        {"the budget not reached", 1024, 0, false},
        {"the budget reached at the second pipe", 24, 3, true},
        {"the budget reached mid-run", 40, 5, true},
    };
    // qemu-user passes no socket peek offset to the kernel, so a run under it has no hop, and
    // holds no window in pipes: there only the bytes are checked.
    const bool traced = have_strace() && platform_makes_linux_calls() && emulator().empty();
    for (const auto& shape : shapes) {
        const std::string expected = drop_line_model(shape.input, std::stoll(shape.number));
        for (const auto& budget : budgets) {
            const std::string where = std::string(shape.name) + ", " + budget.name;
            TempDir dir;
            const std::string trace = traced ? dir.path("trace") : "";
            const Outcome outcome = run_through_pipes(shape.number, shape.input, budget.descriptors,
                                                      trace, "pipe,pipe2,close,splice,read");
            EXPECT_EQ(outcome.status, 0) << where;
            EXPECT_EQ(outcome.err, "") << where;
            EXPECT_TRUE(same_bytes(outcome.out, expected)) << where;
            if (!traced) {
                continue;
            }
            const StoreSeen seen = store_in(read_file(trace));
            EXPECT_GE(seen.pipes, 2) << where << ": the store was not used";
            if (budget.pipes != 0) {
                EXPECT_EQ(seen.pipes, budget.pipes) << where;
            }
            // A pipe of the tiny build is one page, which holds one buffer, and each move out of
            // the hop makes a buffer of at most a peek: there every row's budget is reached.
            EXPECT_EQ(seen.moved, budget.moved || kTiny) << where;
        }
    }
}

// A window held in pipes, and then input that comes a byte at a time: the writer sends more
// than a look's worth at once, then its last lines one byte per write, a millisecond apart.
// Each look then sees too little and a read takes the one byte there is, which is no end of the
// input: every byte comes out, the held ones among them.
TEST(Faults, AWindowHeldInPipesTakesInputThatComesAByteAtATime) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program holds no window in pipes";
    }
    const std::string fast = numbered_lines(kTiny ? 20000 : 150000);
    const std::string slow = make_lines({.count = 40, .first = 1, .word = "slow "});
    const std::string expected = drop_line_model(fast + slow, std::stoll(kHeldInPipes));
    Pipe feed;
    Pipe output;
    Collector collector(output.read_end);
    std::thread writer([&] {
        write_all_to(feed.write_end, fast);
        for (const char byte : slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            write_all_to(feed.write_end, std::string(1, byte));
        }
        feed.close_write();
    });
    Launch options({"dropline", kHeldInPipes}, feed.read_end, output.write_end, -1);
    options.timeout_seconds = 60;
    TempDir dir;
    const Result result = run_fds(dir, options);
    feed.close_read();
    writer.join();
    output.close_write();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_bytes(collector.finish(), expected));
}

// A window held in pipes, fed by writes that leave the held bytes at a store pipe's edges. The
// input waits while the front pipe holds a pipe's worth of newlines, one more than go out before
// the last N lines: the flush leaves one byte in that pipe, which stays at the front, ahead of
// the lines that come next, whether they are many or few. And one write of a line longer than a
// pipe, short lines and an unfinished last line, dropped with -1, ends with the last held chunk.
// Each gives the model's bytes and ends.
TEST(Faults, AWindowHeldInPipesGivesExactBytesWhereItsWritesLeaveThem) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program holds no window in pipes";
    }
    // A pipe of the store: the size the run asks of its pipes.
    const std::size_t pipe = default_buffer_sizes().pipe_size;
    const int distance = kTiny ? 2000 : 600000;
    const auto repeated = [](const std::string& line, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += line;
        }
        return text;
    };
    const std::string newlines(pipe + static_cast<std::size_t>(distance) - 1, '\n');
    const struct {
        const char* name;
        std::vector<std::string> writes;  // a pause between each
        int number;
    } rows[] = {
        {"one byte left in the front pipe, many lines after it",
         {newlines, repeated("x\n", kTiny ? 20000 : 1000000)},
         -distance},
        {"one byte left in the front pipe, few lines after it",
         {newlines, repeated("x\n", 10)},
         -distance},
        {"a long line, short lines and an unfinished last one in one write",
         {std::string(kTiny ? 8000 : 2000000, 'L') + "\n" +
          repeated("short line\n", kTiny ? 5000 : 1000000) + std::string(10, 'F')},
         -1},
    };
    for (const auto& row : rows) {
        std::string input;
        for (const std::string& write : row.writes) {
            input += write;
        }
        Pipe feed;
        Pipe output;
        Collector collector(output.read_end);
        std::thread writer([&] {
            for (std::size_t i = 0; i < row.writes.size(); ++i) {
                if (i > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
                write_all_to(feed.write_end, row.writes[i]);
            }
            feed.close_write();
        });
        Launch options({"dropline", std::to_string(row.number)}, feed.read_end, output.write_end,
                       -1);
        options.timeout_seconds = 30;
        TempDir dir;
        const Result result = run_fds(dir, options);
        feed.close_read();
        writer.join();
        output.close_write();
        EXPECT_EQ(result.status, 0) << row.name;
        EXPECT_EQ(result.err, "") << row.name;
        EXPECT_TRUE(same_bytes(collector.finish(), drop_line_model(input, row.number))) << row.name;
    }
}

// A window held in pipes leaves the user's other pipes alone: past a quarter of the user's
// pipe-user-pages-soft, the held bytes move to memory, so that while the program holds three
// quarters of it, a new pipe of the same user gets the kernel's 64 KiB and the user may still
// give pipes 1 MiB each for half of it. That limit counts every pipe of the user, and root's
// pipes are exempt from it: the row runs, as root, under a user that no other process has.
TEST(Faults, TheUsersOtherPipesKeepTheirSizeWhileAWindowIsHeld) {
    if (!platform_makes_linux_calls()) {
        GTEST_SKIP() << "only the Linux platform holds a window in pipes";
    }
    if (kTiny) {
        GTEST_SKIP() << "the tiny build's window holds 1 MiB, far less than a user's pipes";
    }
    const std::uint64_t limit = user_pipe_limit();
    if (limit == 0) {
        GTEST_SKIP() << "pipe-user-pages-soft sets no limit here, or cannot be read";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run the row as a user that no other process has";
    }
    const uid_t user = unused_user();
    if (user == 0) {
        GTEST_SKIP() << "every user id from 60000 to 65533 is taken";
    }
    // The unprivileged user runs a copy of the program that it may reach: the build tree may lie
    // in a directory that only its owner enters (a clone in a private directory).
    TempDir reachable;
    const std::string copy = reachable.write("dropline", read_file(binary_path()));
    ASSERT_EQ(chmod(reachable.path("").c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0) << std::strerror(errno);
    Pipe report;
    const pid_t child = fork();
    if (child == 0) {
        report.close_read();
        std::string message;
        (void)setenv("DROPLINE_TEST_BINARY", copy.c_str(), 1);
        // A write into a pipe whose reader is gone fails, and does not end the probe.
        (void)signal(SIGPIPE, SIG_IGN);
        if (setgid(static_cast<gid_t>(user)) != 0 || setuid(user) != 0) {
            message =
                "skip: cannot run as user " + std::to_string(user) + ": " + std::strerror(errno);
        } else if (access(binary_path(), X_OK) != 0) {
            // A temporary directory that only its owner may enter.
            message = std::string("skip: this user cannot run ") + binary_path() + ": " +
                      std::strerror(errno);
        } else {
            message = probe_the_users_pipes(limit / 4 * 3,
                                            static_cast<std::size_t>(limit / 2 / (1 << 20)));
        }
        write_all_to(report.write_end, message);
        _exit(0);
    }
    ASSERT_GT(child, 0) << std::strerror(errno);
    report.close_write();
    std::string message;
    char buffer[512];
    for (ssize_t n = 0; (n = read(report.read_end, buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe ended: " << status;
    if (message.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << message.substr(6);
    }
    EXPECT_EQ(message, "");
}

// Outputs that a splice out of the held pipes cannot serve, or serves otherwise: a file opened
// for appending (the kernel refuses splice into it, so the held bytes are read and written) and
// a raw terminal. Counted far back through a pipe, each gets the model's bytes.
TEST(Faults, AWindowHeldInPipesGoesWholeIntoAnAppendedFileAndATerminal) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program holds no window in pipes";
    }
    const std::string input = numbered_lines(kTiny ? 20000 : 400000);
    const std::string expected = drop_line_model(input, std::stoll(kHeldInPipes));
    for (const bool terminal : {false, true}) {
        const std::string where = terminal ? "a terminal" : "a file opened for appending";
        TempDir dir;
        Pipe feed;
        std::thread writer([&] {
            write_all_to(feed.write_end, input);
            feed.close_write();
        });
        int out = -1;
        int side = -1;  // the terminal's other side
        std::string shown;
        std::thread reader;
        if (terminal) {
            side = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(side, 0);
            ASSERT_EQ(fcntl(side, F_SETFD, FD_CLOEXEC), 0);
            ASSERT_EQ(grantpt(side), 0);
            ASSERT_EQ(unlockpt(side), 0);
            out = open_or_throw(ptsname(side), O_RDWR | O_NOCTTY);
            termios settings{};
            ASSERT_EQ(tcgetattr(out, &settings), 0);
            make_raw(settings);
            ASSERT_EQ(tcsetattr(out, TCSANOW, &settings), 0);
            // Read until the last descriptor of the terminal's other side is closed (EIO).
            reader = std::thread([&shown, side] {
                std::vector<char> buffer(65536);
                for (ssize_t n = 0; (n = read(side, buffer.data(), buffer.size())) > 0;) {
                    shown.append(buffer.data(), static_cast<std::size_t>(n));
                }
            });
        } else {
            out = open_or_throw(dir.write("out", "kept\n"), O_WRONLY | O_APPEND);
        }
        Launch options({"dropline", kHeldInPipes}, feed.read_end, out, -1);
        options.timeout_seconds = 60;
        options.file_size_limit = std::int64_t{64} << 20;
        const Result result = run_fds(dir, options);
        feed.close_read();
        writer.join();
        close(out);
        if (terminal) {
            reader.join();
            close(side);
        } else {
            shown = read_file(dir.path("out"));
        }
        EXPECT_EQ(result.status, 0) << where;
        EXPECT_EQ(result.err, "") << where;
        EXPECT_TRUE(same_bytes(shown, terminal ? expected : "kept\n" + expected)) << where;
    }
}

// Output follows input with a window held in pipes too: while the writer waits with the pipe
// open, every line before the last N of those written comes out, though the held bytes end
// inside a pipe of the run's own; once the input ends, the rest does.
TEST(Faults, OutputFollowsInputWhileAWindowIsHeldInPipes) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program holds no window in pipes";
    }
    const int lines = kTiny ? 6000 : 300000;
    const int held = -std::stoi(kHeldInPipes);
    const std::string sent = numbered_lines(lines);
    const std::string rest = make_lines({.count = 10, .first = lines});
    const std::string early = numbered_lines(lines - held);
    Pipe feed;
    Pipe output;
    Collector collector(output.read_end);
    std::string got_early;
    std::thread writer([&] {
        write_all_to(feed.write_end, sent);
        got_early = collector.wait_for(early.size(), 10);
        write_all_to(feed.write_end, rest);
        feed.close_write();
    });
    Launch options({"dropline", kHeldInPipes}, feed.read_end, output.write_end, -1);
    options.timeout_seconds = 60;
    TempDir dir;
    const Result result = run_fds(dir, options);
    writer.join();
    output.close_write();
    const std::string all = collector.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_bytes(got_early, early)) << "while the writer waited";
    EXPECT_TRUE(same_bytes(all, drop_line_model(sent + rest, -held)));
}

}  // namespace
}  // namespace dropline::testing
