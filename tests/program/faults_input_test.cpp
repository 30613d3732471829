// The real binary on inputs that fail or change under it: unreadable descriptors, reads that
// strace fails or interrupts, a failed seek to the input's end, a file copied into a pipe and
// changed afterwards, a file that shrinks during the run, files of /proc and /sys whose sizes say
// nothing of what they hold, and the Windows program's pipe of messages.
// The terminals of these rows are made with posix_openpt, grantpt, unlockpt and ptsname, which
// POSIX.1-2008 has among its X/Open System Interfaces.
#if !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "fault_cases.hpp"
#include "lines.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "process.hpp"
#include "same_bytes.hpp"
#include "strace.hpp"
#include "terminal.hpp"

namespace dropline::testing {
namespace {

// Runs under strace with a fault injected into the reads of the input, a regular file or a
// named pipe (strace tells them apart from the loader's reads by their path).
Outcome run_injected(const std::string& number, const std::string& input, bool from_pipe,
                     const std::string& read_fault, const std::string& zero_copy_fault) {
    TempDir dir;
    const std::string path = dir.path("in");
    std::thread feeder;
    int in = -1;
    if (from_pipe) {
        if (mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        in = open_or_throw(path, O_RDONLY | O_NONBLOCK);
        fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
        const int writer = open_or_throw(path, O_WRONLY);
        feeder = std::thread([writer, &input] {
            // Small writes with pauses, so that the program reads many times.
            for (std::size_t done = 0; done < input.size(); done += 1000) {
                const std::size_t n = std::min<std::size_t>(1000, input.size() - done);
                if (write(writer, input.data() + done, n) < 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            close(writer);
        });
    } else {
        in = open_or_throw(dir.write("in", input), O_RDONLY);
    }
    const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
    Launch options({"dropline", number}, in, out, -1);
    // LeakSanitizer cannot work under ptrace; the other checks still do.
    options.wrapper = under_strace({"-o", "/dev/null", "-P", path, "-e",
                                    "trace=read,pread64,splice,sendfile,copy_file_range", "-e",
                                    "inject=read,pread64:" + read_fault, "-e",
                                    "inject=splice,sendfile,copy_file_range:" + zero_copy_fault});
    const Result result = run_fds(dir, options);
    close(out);
    close(in);
    if (feeder.joinable()) {
        feeder.join();
    }
    return {read_file(dir.path("out")), result.err, result.status};
}

TEST(Faults, UnreadableInputIsReportedAndNothingIsWritten) {
    const struct {
        const char* name;
        int error;
    } inputs[] = {
        {"a directory", EISDIR},
        {"closed", EBADF},
        {"write-only", EBADF},
        {"write-only, not empty", EBADF},
    };
    for (const auto& input : inputs) {
        for (const auto& number : kBothDirections) {
            TempDir dir;
            const std::string name = input.name;
            int in = -1;
            if (name == "a directory") {
                in = open_or_throw(dir.path(""), O_RDONLY | O_DIRECTORY);
            } else if (name == "write-only") {
                in = open_or_throw(dir.path("in"), O_WRONLY | O_CREAT | O_TRUNC);
            } else if (name == "write-only, not empty") {
                in = open_or_throw(dir.write("in", "a\nb\nc\n"), O_WRONLY);
            }
            const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
            const Result result = run_fds(dir, Launch({"dropline", number}, in, out, -1));
            if (in >= 0) {
                close(in);
            }
            close(out);
            EXPECT_EQ(result.status, 1) << input.name << " " << number;
            EXPECT_EQ(result.err, read_error(input.error)) << input.name << " " << number;
            EXPECT_EQ(read_file(dir.path("out")), "") << input.name << " " << number;
        }
    }
}

TEST(Faults, InjectedReadErrorIsReported) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace is not installed";
    }
    for (const auto& number : kBothDirections) {
        for (const bool from_pipe : {false, true}) {
            const Outcome outcome = run_injected(number, numbered_lines(20000), from_pipe,
                                                 "error=EIO:when=2+", "error=EIO:when=1+");
            const std::string where = number + (from_pipe ? " from a pipe" : " from a file");
            EXPECT_EQ(outcome.status, 1) << where;
            EXPECT_EQ(outcome.err, read_error(EIO)) << where;
        }
    }
}

TEST(Faults, InterruptedReadsAreRetried) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string input = numbered_lines(20000);
    for (const auto& number : kBothDirections) {
        for (const bool from_pipe : {false, true}) {
            const Outcome outcome = run_injected(number, input, from_pipe, "error=EINTR:when=1+2",
                                                 "error=EINTR:when=1+2");
            EXPECT_EQ(outcome.status, 0) << number;
            EXPECT_EQ(outcome.err, "") << number;
            EXPECT_TRUE(same_bytes(outcome.out, drop_line_model(input, std::stoll(number))))
                << number;
        }
    }
}

// Counting from the end of a file, the input's offset is left at its end; a seek that fails
// there is reported, after the whole output has been written.
TEST(Faults, AFailedSeekToTheInputsEndIsReported) {
    if (!have_strace() || testing_windows_build()) {
        GTEST_SKIP() << "needs strace and the Linux program";
    }
    const std::string content = numbered_lines(2000);
    for (const std::string number : {"-1", "-2", "-2000"}) {
        TempDir dir;
        const std::string path = dir.write("in", content);
        const int in = open_or_throw(path, O_RDONLY);
        const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
        Launch options({"dropline", number}, in, out, -1);
        // The first lseek of the input reads its offset; every later one fails.
        options.wrapper = under_strace({"-o", "/dev/null", "-P", path, "-e", "trace=lseek", "-e",
                                        "inject=lseek:error=EIO:when=2+"});
        const Result result = run_fds(dir, options);
        close(in);
        close(out);
        EXPECT_EQ(result.status, 1) << number;
        EXPECT_EQ(result.err, read_error(EIO)) << number;
        EXPECT_TRUE(
            same_bytes(read_file(dir.path("out")), drop_line_model(content, std::stoll(number))))
            << number;
    }
}

// A named pipe of messages as standard input, as a Windows program may hand one over: a message
// longer than a read's room comes in parts, and an empty one is passed over, so that the input
// is the bytes of every message in order, up to the end that the writer's going gives.
TEST(Windows, APipeOfMessagesIsReadToItsEnd) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    const std::string lines = numbered_lines(300000);
    const struct {
        const char* name;
        std::string input;
        const char* sizes;  // of the messages that the input is cut into, its rest one more
    } cases[] = {
        {"a message of 1 MiB and a byte", lines.substr(0, 1048577), "1048577"},
        {"a message of 3,000,000 bytes", lines.substr(0, 3000000), "3000000"},
        {"an empty message between two", "a\nb\nc\n", "2,0"},
        {"empty messages around a long one", lines.substr(0, 2500000), "0,1048577,0"},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "1", "2", "-1", "-2"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            TempDir dir;
            const int in = open_or_throw(dir.write("in", c.input), O_RDONLY);
            const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
            Launch options({"dropline", number}, in, out, -1);
            options.wrapper = wrapper_from_environment();
            for (const std::string& word :
                 {handle_launcher(), std::string("messages"), std::string(c.sizes)}) {
                options.wrapper.push_back(word);
            }
            options.timeout_seconds = 60;
            const Result result = run_fds(dir, options);
            close(in);
            close(out);
            EXPECT_EQ(result.status, 0) << where;
            EXPECT_EQ(result.err, "") << where;
            EXPECT_TRUE(same_bytes(read_file(dir.path("out")),
                                   expand_lf(drop_line_model(c.input, std::stoll(number)))))
                << where;
        }
    }
}

// A file copied into a pipe and then changed, before the reader has read the pipe: the reader
// must get the bytes the file held when they were written, not what it holds when they are read.
TEST(Faults, APipeHoldsCopiesOfAFileThatChangesAfterwards) {
    const std::string content = numbered_lines(50000);
    for (const bool truncate_it : {true, false}) {
        for (const std::string number : {"0", "1", "25000", "-1", "-25000"}) {
            const std::string where = (truncate_it ? "truncated, N=" : "overwritten, N=") + number;
            TempDir dir;
            const std::string path = dir.write("f", content);
            Pipe output;
            // Large enough for the whole output, so that the run ends before anything is read.
#if defined(F_SETPIPE_SZ)
            if (fcntl(output.write_end, F_SETPIPE_SZ, 1 << 20) < static_cast<int>(content.size())) {
                GTEST_SKIP() << "cannot make a pipe of 1 MiB here";
            }
#else
            GTEST_SKIP() << "no pipe of 1 MiB without Linux's F_SETPIPE_SZ";
#endif
            const int in = open_or_throw(path, O_RDONLY);
            const Result result =
                run_fds(dir, Launch({"dropline", number}, in, output.write_end, -1));
            close(in);
            output.close_write();
            if (truncate_it) {
                ASSERT_EQ(truncate(path.c_str(), 10), 0);
            } else {
                const int writer = open_or_throw(path, O_WRONLY);
                write_all_to(writer, std::string(content.size(), 'Z'));
                close(writer);
            }
            Collector collector(output.read_end);
            EXPECT_EQ(result.status, 0) << where;
            EXPECT_TRUE(
                same_bytes(collector.finish(), drop_line_model(content, std::stoll(number))))
                << where;
        }
    }
}

// A regular input that shrinks while it is being copied, planned from its size at the start:
// the run is a failure, not a success that left no line out, whether the file is cut by most of
// its bytes or by one. (With -1, a cut of the last byte takes only the dropped line's newline.)
TEST(Faults, AFileThatShrinksDuringTheRunIsReported) {
    const int lines = kTiny ? 100000 : 4000000;
    const std::string content = numbered_lines(lines);
    const std::string middle = std::to_string(lines / 2);
    const struct {
        std::string number;
        off_t size;  // what the file is cut to
    } rows[] = {
        {"-1", 300000},
        {middle, 300000},
        {"-" + middle, 300000},
        {"1", static_cast<off_t>(content.size()) - 1},
        {middle, static_cast<off_t>(content.size()) - 1},
        {"-" + middle, static_cast<off_t>(content.size()) - 1},
    };
    for (const auto& [number, size] : rows) {
        const std::string where = number + ", cut to " + std::to_string(size);
        TempDir dir;
        const std::string path = dir.write("f", content);
        const int in = open_or_throw(path, O_RDONLY);
        Pipe output;
        std::string seen;
        std::thread shrinker([&] {
            // Copying has begun once output arrives; the full pipe then holds the run back.
            pollfd entry{.fd = output.read_end, .events = POLLIN, .revents = 0};
            if (poll(&entry, 1, 20000) > 0) {
                EXPECT_EQ(truncate(path.c_str(), size), 0);
            }
            std::vector<char> buffer(1 << 20);
            ssize_t n = 0;
            while ((n = read(output.read_end, buffer.data(), buffer.size())) > 0) {
                seen.append(buffer.data(), static_cast<std::size_t>(n));
            }
        });
        Launch options({"dropline", number}, in, output.write_end, -1);
        options.timeout_seconds = 60;
        const Result result = run_fds(dir, options);
        output.close_write();
        shrinker.join();
        close(in);
        EXPECT_EQ(result.status, 1) << where;
        EXPECT_EQ(result.err, "dropline: error reading 'standard input': file truncated\n")
            << where;
        const std::string whole = drop_line_model(content, std::stoll(number));
        EXPECT_TRUE(same_bytes(seen, whole.substr(0, seen.size()))) << where;
    }
}

// Files of /proc report a size of 0 and files of /sys one page, whatever they hold: each is read
// for what it gives, and neither counts as a file that shrank.
TEST(Faults, FilesOfProcAndSysAreReadForWhatTheyGive) {
    for (const char* path : {"/proc/version", "/proc/filesystems", "/sys/devices/system/cpu/online",
                             "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        const std::string content = read_file(path);
        if (content.empty()) {
            continue;  // not on this system
        }
        for (const char* number : {"0", "1", "2", "-1", "-2"}) {
            TempDir dir;
            const int in = open_or_throw(path, O_RDONLY);
            const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
            const Result result = run_fds(dir, Launch({"dropline", number}, in, out, -1));
            close(in);
            close(out);
            const std::string where = std::string(path) + " " + number;
            EXPECT_EQ(result.status, 0) << where;
            EXPECT_EQ(result.err, "") << where;
            EXPECT_EQ(read_file(dir.path("out")), drop_line_model(content, std::stoll(number)))
                << where;
        }
    }
}

// A file of /proc, whose size is 0 and whose content changes as it is read, into a terminal: it
// is read once, so the line left out is exactly the second, with no fragment of it left.
TEST(Faults, AFileOfProcIntoATerminalIsReadOnce) {
    if (read_file("/proc/self/io").empty()) {
        GTEST_SKIP() << "no /proc/self/io here";
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open_or_throw(ptsname(master), O_RDWR | O_NOCTTY);
    termios settings{};
    ASSERT_EQ(tcgetattr(terminal, &settings), 0);
    make_raw(settings);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &settings), 0);
    // Opened by the process that becomes dropline, so that its own reads change what it reads.
    Launch options({"dropline", "2"}, -1, terminal, -1);
    options.shell_prefix = "exec </proc/self/io;";
    TempDir dir;
    const Result result = run_fds(dir, options);
    std::string shown;
    char buffer[4096];
    pollfd entry{.fd = master, .events = POLLIN, .revents = 0};
    while (poll(&entry, 1, 200) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    close(master);
    EXPECT_EQ(result.status, 0);
    std::string keys;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t end = shown.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "an unfinished line in: " << shown;
        const std::string line = shown.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << "a fragment: " << line;
        ASSERT_EQ(line.find_first_not_of("0123456789", colon + 2), std::string::npos) << line;
        keys += line.substr(0, colon) + " ";
        at = end + 1;
    }
    EXPECT_EQ(keys, "rchar syscr syscw read_bytes write_bytes cancelled_write_bytes ");
}

}  // namespace
}  // namespace dropline::testing
