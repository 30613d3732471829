// What one platform does its own way, seen from outside the real binary: the zero-copy calls that
// only the Linux platform makes, the pipe sizes it asks for, and a file into a terminal.
// The terminals of these rows are made with posix_openpt, grantpt, unlockpt and ptsname, which
// POSIX.1-2008 has among its X/Open System Interfaces.
#if !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// How many calls of the given name a strace log of `-f -o FILE` shows ("PID NAME(...) = ...").
int calls_in(const std::string& log, const std::string& call) {
    int calls = 0;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::size_t name = log.find_first_not_of("0123456789 ", at);
        if (name < end && log.compare(name, call.size() + 1, call + "(") == 0) {
            ++calls;
        }
        at = end + 1;
    }
    return calls;
}

// The Linux platform moves the bytes with the zero-copy call of each path; the portable one makes
// none of Linux's calls that move data (tee included), and gives the same bytes.
TEST(Platform, ZeroCopyCallsAreMadeOnlyByTheLinuxPlatform) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string content = numbered_lines(1000);  // fits a pipe's buffer
    const struct {
        const char* name;
        const char* number;
        bool from_pipe;
        bool to_null;      // to /dev/null; else to a file
        const char* call;  // the call the Linux platform makes
    } paths[] = {
        {"a file into a file", "0", false, false, "copy_file_range"},
        {"a file into a file, counted from the end", "-1", false, false, "copy_file_range"},
        {"a file into a character device", "-1", false, true, "sendfile"},
        {"a pipe into a file", "2", true, false, "splice"},
    };
    for (const auto& path : paths) {
        const std::string where = std::string(path.name) + ", N=" + path.number;
        TempDir dir;
        Pipe input;
        int in = input.read_end;
        if (path.from_pipe) {
            ASSERT_EQ(write(input.write_end, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            input.close_write();
        } else {
            in = open_or_throw(dir.write("in", content), O_RDONLY);
        }
        const std::string out_path = path.to_null ? "/dev/null" : dir.path("out");
        const int out = open_or_throw(out_path, O_WRONLY | O_CREAT | O_TRUNC);
        Launch options({"dropline", path.number}, in, out, -1);
        options.wrapper = under_strace(
            {"-o", dir.path("trace"), "-e", "trace=splice,copy_file_range,sendfile,tee"});
        const Result result = run_fds(dir, options);
        if (!path.from_pipe) {
            close(in);
        }
        close(out);
        const std::string trace = read_file(dir.path("trace"));
        EXPECT_EQ(result.status, 0) << where;
        EXPECT_EQ(result.err, "") << where;
        if (!path.to_null) {
            EXPECT_TRUE(
                same_bytes(read_file(out_path), drop_line_model(content, std::stoll(path.number))))
                << where;
        }
        if (platform_makes_linux_calls()) {
            EXPECT_GT(calls_in(trace, path.call), 0) << where << ": no " << path.call << " in\n"
                                                     << trace;
        } else {
            for (const char* call : {"splice", "copy_file_range", "sendfile", "tee"}) {
                EXPECT_EQ(calls_in(trace, call), 0) << where << ": " << call << " in\n" << trace;
            }
        }
    }
}

// A file into a terminal, a character device, gives the bytes of the file without the dropped
// line, from the file's start and from inside it (on Linux by sendfile at explicit offsets: the
// part after the target starts where the target ends, not at the file's offset). The terminal
// is raw, so that what it passes on is what was written.
TEST(Platform, AFileIntoATerminalGivesItsBytes) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program's terminal is a console";
    }
    const std::string four = "one\ntwo\nthree\nfour\n";
    const std::string many = numbered_lines(20000);
    const struct {
        const char* name;
        const std::string& content;
        std::size_t start;  // the input's offset
        std::vector<std::string> numbers;
    } cases[] = {
        {"four lines", four, 0, {"-2", "2", "-1", "1", "0", "5"}},
        {"four lines from the second", four, 4, {"-2", "2", "-1", "1"}},
        {"20000 lines", many, 0, {"-2", "2", "-10000", "10000", "-1", "1"}},
        {"20000 lines from inside", many, 777, {"-10000", "10000"}},
    };
    for (const auto& c : cases) {
        for (const std::string& number : c.numbers) {
            const std::string where = std::string(c.name) + ", N=" + number;
            TempDir dir;
            const int in = open_or_throw(dir.write("in", c.content), O_RDONLY);
            ASSERT_EQ(lseek(in, static_cast<off_t>(c.start), SEEK_SET),
                      static_cast<off_t>(c.start));
            const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(terminal, 0) << where;
            ASSERT_EQ(fcntl(terminal, F_SETFD, FD_CLOEXEC), 0);
            ASSERT_EQ(grantpt(terminal), 0);
            ASSERT_EQ(unlockpt(terminal), 0);
            const int out = open_or_throw(ptsname(terminal), O_RDWR | O_NOCTTY);
            termios settings{};
            ASSERT_EQ(tcgetattr(out, &settings), 0);
            make_raw(settings);
            ASSERT_EQ(tcsetattr(out, TCSANOW, &settings), 0);
            // Read until the last descriptor of the terminal's other side is closed (EIO).
            std::string shown;
            std::thread reader([&shown, terminal] {
                char buffer[65536];
                ssize_t n = 0;
                while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
                    shown.append(buffer, static_cast<std::size_t>(n));
                }
            });
            const Result result = run_fds(dir, Launch({"dropline", number}, in, out, -1));
            close(in);
            close(out);
            reader.join();
            close(terminal);
            EXPECT_EQ(result.status, 0) << where;
            EXPECT_EQ(result.err, "") << where;
            EXPECT_TRUE(
                same_bytes(shown, drop_line_model(c.content.substr(c.start), std::stoll(number))))
                << where;
        }
    }
}

// Pipes on either side are asked for buffers of 1 MiB (fewer, larger transfers), by every
// strategy. A tiny build asks for less than a pipe's default, which is then left alone.
TEST(Faults, BothPipesAreAskedForLargeBuffers) {
    if (!platform_makes_linux_calls()) {
        GTEST_SKIP() << "only the Linux platform sizes pipes";
    }
#if defined(F_GETPIPE_SZ)
    const int expected = kTiny ? 65536 : 1 << 20;
    for (const std::string number : {"0", "2", "-2"}) {
        Pipe probe;
        if (fcntl(probe.write_end, F_GETPIPE_SZ) != 65536 ||
            fcntl(probe.write_end, F_SETPIPE_SZ, 1 << 20) != 1 << 20) {
            GTEST_SKIP() << "pipes here do not start at 64 KiB or cannot have 1 MiB";
        }
        TempDir dir;
        Pipe input;
        Pipe output;
        write_all_to(input.write_end, "a\nb\nc\n");
        input.close_write();
        const Result result =
            run_fds(dir, Launch({"dropline", number}, input.read_end, output.write_end, -1));
        EXPECT_EQ(result.status, 0) << number;
        EXPECT_EQ(fcntl(input.read_end, F_GETPIPE_SZ), expected) << number << ": the input";
        EXPECT_EQ(fcntl(output.read_end, F_GETPIPE_SZ), expected) << number << ": the output";
    }
#endif
}

}  // namespace
}  // namespace dropline::testing
