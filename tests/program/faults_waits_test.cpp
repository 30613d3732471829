// The real binary where it must wait: stopped and continued over and over, on non-blocking input
// and output (with poll interrupted by strace), and on a socket or terminal that falls silent,
// whose lines come out into a pipe as soon as they are read.
// The terminals of these rows are made with posix_openpt, grantpt, unlockpt and ptsname, which
// POSIX.1-2008 has among its X/Open System Interfaces.
#if !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "fault_cases.hpp"
#include "lines.hpp"
#include "model.hpp"
#include "process.hpp"
#include "same_bytes.hpp"
#include "strace.hpp"
#include "terminal.hpp"

namespace dropline::testing {
namespace {

struct NonBlockingCase {
    const char* name;
    const char* number;
    bool from_file;
    bool nonblocking_input;  // a pipe fed slowly, so that reads find it empty
};

// Runs with a non-blocking output pipe that its reader takes slowly, so that writes find it
// full, and the input as the case has it. With `poll_fault`, strace fails the waits with it.
Outcome run_with_nonblocking_output(const NonBlockingCase& c, const std::string& input,
                                    const std::string& poll_fault) {
    TempDir dir;
    Pipe feed;
    Pipe output;
    fcntl(output.write_end, F_SETFL, fcntl(output.write_end, F_GETFL) | O_NONBLOCK);
    int in = feed.read_end;
    std::thread feeder;
    if (c.from_file) {
        in = open_or_throw(dir.write("in", input), O_RDONLY);
        feed.close_write();
    } else {
        if (c.nonblocking_input) {
            fcntl(feed.read_end, F_SETFL, fcntl(feed.read_end, F_GETFL) | O_NONBLOCK);
        }
        feeder = std::thread([&] {
            const std::size_t step = c.nonblocking_input ? 10000 : input.size();
            for (std::size_t at = 0; at < input.size(); at += step) {
                if (c.nonblocking_input) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                write_all_to(feed.write_end, input.substr(at, step));
            }
            feed.close_write();
        });
    }
    std::string collected;
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        ssize_t n = 0;
        while ((n = read(output.read_end, buffer.data(), buffer.size())) > 0) {
            collected.append(buffer.data(), static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Launch options({"dropline", c.number}, in, output.write_end, -1);
    options.timeout_seconds = 30;
    if (!poll_fault.empty()) {
        options.wrapper = under_strace(
            {"-o", "/dev/null", "-e", "trace=poll", "-e", "inject=poll:" + poll_fault});
    }
    const Result result = run_fds(dir, options);
    // A run that ended early leaves the feeder no reader but this one.
    feed.close_read();
    output.close_write();
    reader.join();
    if (feeder.joinable()) {
        feeder.join();
    }
    if (c.from_file) {
        close(in);
    }
    return {collected, result.err, result.status};
}

const NonBlockingCase kNonBlockingCases[] = {
    {"forward from a pipe", "2", false, false},
    {"forward from a file", "2", true, false},
    {"backward from a pipe", "-2", false, false},
    {"backward from a file", "-2", true, false},
    {"forward from a non-blocking pipe", "2", false, true},
    {"backward from a non-blocking pipe", "-2", false, true},
    {"far back from a pipe, the window held in pipes", kHeldInPipes, false, false},
    {"far back from a non-blocking pipe, the window held in pipes", kHeldInPipes, false, true},
};

// Well past the output pipe's buffer (the program asks for 1 MiB), so that it fills many times.
std::string input_for_nonblocking_runs() {
    return numbered_lines(kTiny ? 50000 : 400000);
}

// Every non-blocking case, with poll failing as `poll_injection` says (none when empty), copies
// the input exactly, with status 0 and nothing on standard error.
void expect_nonblocking_runs_copy_exactly(const std::string& poll_injection) {
    const std::string input = input_for_nonblocking_runs();
    for (const auto& c : kNonBlockingCases) {
        const Outcome outcome = run_with_nonblocking_output(c, input, poll_injection);
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.err, "") << c.name;
        EXPECT_TRUE(same_bytes(outcome.out, drop_line_model(input, std::stoll(c.number))))
            << c.name;
    }
}

TEST(Faults, StoppedAndContinuedRunsGiveExactOutput) {
    const std::string input = numbered_lines(300000);
    for (const auto& number : kBothDirections) {
        TempDir dir;
        Pipe pipe;
        Pipe output;
        std::atomic<bool> done{false};
        std::string collected;
        std::thread feeder([&] {
            for (std::size_t at = 0; at < input.size(); at += 4096) {
                if (write(pipe.write_end, input.data() + at,
                          std::min<std::size_t>(4096, input.size() - at)) < 0) {
                    break;
                }
            }
            pipe.close_write();
        });
        std::thread collector([&] {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = read(output.read_end, buffer, sizeof buffer)) > 0) {
                collected.append(buffer, static_cast<std::size_t>(n));
            }
        });
        // The program is stopped and continued over and over while it sits in read and write.
        // The mutex keeps the pid from being signalled once the child has been reaped.
        std::mutex lock;
        pid_t child = 0;
        std::thread signaller([&] {
            while (!done) {
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    if (child != 0) {
                        kill(child, SIGSTOP);
                        kill(child, SIGCONT);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        Launch options({"dropline", number}, pipe.read_end, output.write_end, -1);
        options.running = [&](pid_t pid) {
            const std::lock_guard<std::mutex> guard(lock);
            child = pid;
        };
        const Result result = run_fds(dir, options);
        done = true;
        output.close_write();
        signaller.join();
        feeder.join();
        collector.join();
        EXPECT_EQ(result.status, 0) << number;
        EXPECT_TRUE(same_bytes(collected, drop_line_model(input, std::stoll(number)))) << number;
    }
}

TEST(Faults, NonBlockingInputIsWaitedFor) {
    const std::string input = numbered_lines(50000);
    for (const auto& number : kBothDirections) {
        TempDir dir;
        Pipe pipe;
        fcntl(pipe.read_end, F_SETFL, fcntl(pipe.read_end, F_GETFL) | O_NONBLOCK);
        std::thread feeder([&] {
            for (std::size_t at = 0; at < input.size(); at += 10000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (write(pipe.write_end, input.data() + at,
                          std::min<std::size_t>(10000, input.size() - at)) < 0) {
                    break;
                }
            }
            pipe.close_write();
        });
        const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
        const Result result = run_fds(dir, Launch({"dropline", number}, pipe.read_end, out, -1));
        close(out);
        feeder.join();
        EXPECT_EQ(result.status, 0) << number;
        EXPECT_EQ(result.err, "") << number;
        EXPECT_TRUE(
            same_bytes(read_file(dir.path("out")), drop_line_model(input, std::stoll(number))))
            << number;
    }
}

// A full non-blocking output is waited on until it can be written again, by every strategy,
// and nothing is lost on the way.
TEST(Faults, NonBlockingOutputIsWaitedFor) {
    expect_nonblocking_runs_copy_exactly("");
}

// A signal that interrupts the wait for a non-blocking descriptor (poll fails with EINTR) is
// no failure: the wait is taken up again, for an input with nothing to read as for a full
// output.
TEST(Faults, InterruptedWaitsAreTakenUpAgain) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace is not installed";
    }
    expect_nonblocking_runs_copy_exactly("error=EINTR:when=1+2");
}

// A socket or terminal as input and a pipe as output: each line comes out as soon as it has been
// read, and the reader of the pipe is never locked out while the input is silent.
TEST(Faults, OutputFollowsASocketOrTerminalIntoAPipe) {
    for (const bool terminal : {false, true}) {
        for (const std::string number : {"0", "1"}) {
            const std::string where = (terminal ? "terminal, N=" : "socket, N=") + number;
            int feed = -1;
            int in = -1;
            if (terminal) {
                feed = posix_openpt(O_RDWR | O_NOCTTY);
                ASSERT_GE(feed, 0);
                ASSERT_EQ(fcntl(feed, F_SETFD, FD_CLOEXEC), 0);
                ASSERT_EQ(grantpt(feed), 0);
                ASSERT_EQ(unlockpt(feed), 0);
                in = open_or_throw(ptsname(feed), O_RDWR | O_NOCTTY);
                termios settings{};
                ASSERT_EQ(tcgetattr(in, &settings), 0);
                make_raw(settings);
                ASSERT_EQ(tcsetattr(in, TCSANOW, &settings), 0);
            } else {
                int pair[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
                ASSERT_EQ(fcntl(pair[0], F_SETFD, FD_CLOEXEC), 0);
                ASSERT_EQ(fcntl(pair[1], F_SETFD, FD_CLOEXEC), 0);
                feed = pair[0];
                in = pair[1];
            }
            Pipe output;
            Collector collector(output.read_end);
            std::string first;
            std::string second;
            std::thread talker([&] {
                write_all_to(feed, "a\nb\n");
                first = collector.wait_for(number == "0" ? 4 : 2, 5);
                write_all_to(feed, "c\n");
                second = collector.wait_for(first.size() + 2, 2);
                if (terminal) {
                    // A raw terminal has no end of input: the run is ended by hanging up.
                    close(in);
                    close(feed);
                } else {
                    shutdown(feed, SHUT_WR);
                }
            });
            Launch options({"dropline", number}, in, output.write_end, -1);
            options.timeout_seconds = 20;
            TempDir dir;
            const Result result = run_fds(dir, options);
            talker.join();
            output.close_write();
            const std::string all = collector.finish();
            if (!terminal) {
                close(feed);
                close(in);
                EXPECT_EQ(result.status, 0) << where;
            }
            EXPECT_EQ(first, number == "0" ? "a\nb\n" : "b\n") << where;
            EXPECT_EQ(second, first + "c\n") << where << ": held back while the input was silent";
            EXPECT_EQ(all, second) << where;
        }
    }
}

}  // namespace
}  // namespace dropline::testing
