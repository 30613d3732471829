// The real binary under faults: failing outputs and inputs, interruptions, non-blocking and
// endless input, memory limits, and more lines than a 32-bit count holds.
// The terminals of these rows are made with posix_openpt, grantpt, unlockpt and ptsname, which
// POSIX.1-2008 has among its X/Open System Interfaces.
#if !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include <fcntl.h>
#if defined(__linux__)
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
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

// A run past its time limit is killed with all it started, the program under a shell here, so
// that nothing goes on writing into a test's folder once the test has moved on and removed it.
TEST(Launch, ARunPastItsTimeLimitIsKilledWithAllItStarted) {
    TempDir dir;
    Pipe input;  // never written to: the program waits on it until it is killed
    Launch options({"dropline", "0"}, input.read_end, -1, -1);
    options.out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
    options.wrapper = {"sh", "-c", "\"$0\" \"$@\"; exit $?"};
    options.timeout_seconds = 1;
    const Result result = run_fds(dir, options);
    close(options.out);
    input.close_read();
    EXPECT_EQ(result.status, 128 + SIGKILL);
    // The input's last reader is gone once a write to it fails.
    bool reader_left = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reader_left && std::chrono::steady_clock::now() < deadline) {
        reader_left = write(input.write_end, "x", 1) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(reader_left) << "the program outlived its run";
}

// A test process killed outright (at ctest's time limit, say) runs no destructor: its temporary
// directories are removed all the same once it has gone.
TEST(Launch, TheTemporaryDirectoriesOfAKilledProcessAreRemoved) {
    Pipe report;
    const pid_t holder = fork();
    if (holder == 0) {
        if (dup2(report.write_end, STDOUT_FILENO) < 0) {
            _exit(126);
        }
        // A cross-built holder runs under the emulator, as the program does.
        std::vector<std::string> words = emulator();
        words.emplace_back(DROPLINE_TEMP_DIR_HOLDER);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    report.close_write();
    std::string file;
    char c = 0;
    while (read(report.read_end, &c, 1) == 1 && c != '\n') {
        file += c;
    }
    const bool held = !file.empty() && access(file.c_str(), F_OK) == 0;
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(held) << "no file reported: " << file;
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " was left behind";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A run whose output is its own input file runs under this file-size limit: one that copies
// into itself for ever is stopped within it instead of filling the disk.
constexpr long long kSameFileSizeLimit = 16 << 20;

// The same file as input and output. Where the output would land on input not yet read
// (appended to, written from an offset past the input's, or through one descriptor shared by
// both, dropline N <>f >&0, whose one offset every write moves past what is read next), the run
// would read its own output, for ever or scrambled: it must stop before it reads or writes. With
// no byte left to read it is harmless, as with cat: an empty file appended to, or an input
// already at its end.
TEST(Faults, TheSameFileIsRefusedOnlyWithBytesLeftToRead) {
    const std::string content = numbered_lines(100000);
    const std::string short_content = numbered_lines(1000);
    const std::string nothing;
    const struct {
        const char* name;
        const std::string& content;
        int flags;            // of the output; 0: the input's own descriptor, opened for both
        off_t output_offset;  // where the output is set; -1: both at the file's end
        bool refused;
        bool input_at_end = false;  // the input at the file's end, the output where it is set
        std::vector<std::string> numbers;
    } ways[] = {
        {.name = "appended to",
         .content = content,
         .flags = O_WRONLY | O_APPEND,
         .output_offset = 0,
         .refused = true,
         .numbers = {"0", "1", "2", "99", "-1", "-2"}},
        {.name = "written past the input's offset",
         .content = content,
         .flags = O_WRONLY,
         .output_offset = 2,
         .refused = true,
         .numbers = {"0", "1", "2", "99", "-1", "-2"}},
        {.name = "written one byte past the input's offset",
         .content = content,
         .flags = O_WRONLY,
         .output_offset = 1,
         .refused = true,
         .numbers = {"0", "1", "2", "99", "-1", "-2"}},
        {.name = "one descriptor for both",
         .content = content,
         .flags = 0,
         .output_offset = 0,
         .refused = true,
         .numbers = {"0", "1", "2", "99", "-1", "-2"}},
        {.name = "empty file appended to",
         .content = nothing,
         .flags = O_WRONLY | O_APPEND,
         .output_offset = -1,
         .refused = false,
         .numbers = {"0", "1", "-1"}},
        {.name = "input at its end, appended to",
         .content = short_content,
         .flags = O_WRONLY | O_APPEND,
         .output_offset = -1,
         .refused = false,
         .numbers = {"0", "1", "-1"}},
        {.name = "input at its end, written past it",
         .content = short_content,
         .flags = O_WRONLY,
         .output_offset = -1,
         .refused = false,
         .numbers = {"0", "1", "-1"}},
        {.name = "input at its end, one descriptor for both",
         .content = short_content,
         .flags = 0,
         .output_offset = -1,
         .refused = false,
         .numbers = {"0", "1", "-1"}},
        // { cat >/dev/null; dropline N 1<>f; } <f: nothing is read, so nothing is written or cut.
        {.name = "input at its end, written from the file's start",
         .content = short_content,
         .flags = O_RDWR,
         .output_offset = 0,
         .refused = false,
         .input_at_end = true,
         .numbers = {"0", "1", "-1"}},
    };
    for (const auto& way : ways) {
        for (const std::string& number : way.numbers) {
            const std::string where = std::string(way.name) + ", N=" + number;
            TempDir dir;
            const std::string path = dir.write("f", way.content);
            const int in = open_or_throw(path, way.flags == 0 ? O_RDWR : O_RDONLY);
            const int out = way.flags == 0 ? in : open_or_throw(path, way.flags);
            if (way.output_offset < 0) {
                lseek(in, 0, SEEK_END);
                lseek(out, 0, SEEK_END);
            } else {
                lseek(out, way.output_offset, SEEK_SET);
            }
            if (way.input_at_end) {
                lseek(in, 0, SEEK_END);
            }
            Launch options({"dropline", number}, in, out, -1);
            if (way.refused) {
                options.timeout_seconds = 10;
            }
            options.file_size_limit = kSameFileSizeLimit;
            const Result result = run_fds(dir, options);
            if (way.refused) {
                EXPECT_EQ(lseek(in, 0, SEEK_CUR), 0) << where << ": the input's offset moved";
            }
            close(in);
            if (out != in) {
                close(out);
            }
            EXPECT_EQ(result.status, way.refused ? 1 : 0) << where;
            EXPECT_EQ(result.err, way.refused ? "dropline: input file is output file\n" : "")
                << where;
            EXPECT_TRUE(same_bytes(read_file(path), way.content)) << where;
        }
    }
}

// The line numbers that every edit in place is tried with, for a text of `lines` lines: the
// first two, the middle, the last, the same from the end, none, and past either end.
std::vector<long long> edit_numbers(long long lines) {
    return {1, 2, lines / 2 + 1, lines, -1, -2, -(lines / 2 + 1), 0, lines + 1, -(lines + 1)};
}

long long count_lines(const std::string& text) {
    const auto newlines = static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
    return newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// What an edit in place must keep of the file: its inode, its mode and its links.
struct Kept {
    ino_t inode;
    mode_t mode;
    nlink_t links;
};
Kept kept_of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return {status.st_ino, status.st_mode, status.st_nlink};
}

// Runs dropline N with the file as its input from `input_offset` and as its output, opened
// without truncating it (1<>f), from `output_offset`, under the file-size limit. The file is
// private (0600) and has a second hard link; returns the result, and checks that the file is
// still the same inode with the same mode and links, and that the link sees its bytes.
Result edit_in_place(const TempDir& dir, const std::string& content, const std::string& number,
                     off_t input_offset, off_t output_offset, Launch options = {{}, -1, -1, -1}) {
    const std::string path = dir.write("f", content);
    chmod(path.c_str(), 0600);
    const std::string link_path = dir.path("link");
    unlink(link_path.c_str());
    if (link(path.c_str(), link_path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + path);
    }
    const Kept before = kept_of(path);
    const int in = open_or_throw(path, O_RDONLY);
    const int out = open_or_throw(path, O_RDWR);
    lseek(in, input_offset, SEEK_SET);
    lseek(out, output_offset, SEEK_SET);
    options.argv = {"dropline", number};
    options.in = in;
    options.out = out;
    options.file_size_limit = kSameFileSizeLimit;
    const Result result = run_fds(dir, options);
    close(in);
    close(out);
    const Kept after = kept_of(path);
    EXPECT_EQ(after.inode, before.inode) << number;
    EXPECT_EQ(after.mode, before.mode) << number;
    EXPECT_EQ(after.links, 2U) << number;
    EXPECT_TRUE(same_bytes(read_file(link_path), read_file(path))) << number;
    return result;
}

// dropline N <f 1<>f edits f in place: the file is left holding exactly the result, as the same
// inode with its mode and links, whatever its shape and N.
TEST(Faults, AnEditInPlaceLeavesExactlyTheResult) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program refuses the same file at every offset";
    }
    const std::string long_line(3 * 131072 + 5, 'x');
    const struct {
        const char* name;
        std::string content;
    } shapes[] = {
        {"a few lines", "h\na\nb\n"},
        // Exactly one byte, an empty line, lies before the second line, and is passed over.
        {"an empty first line", "\nb\nc\n"},
        {"no final newline", "one\ntwo\nthree"},
        {"CR LF", "one\r\ntwo\r\nthree\r\nfour\r\n"},
        {"a line longer than a read block",
         "first\n" + long_line + "\nmiddle\n" + long_line + "\n"},
        {"many lines", numbered_lines(20000)},
    };
    for (const auto& shape : shapes) {
        for (const long long number : edit_numbers(count_lines(shape.content))) {
            const std::string where = std::string(shape.name) + ", N=" + std::to_string(number);
            TempDir dir;
            const Result result = edit_in_place(dir, shape.content, std::to_string(number), 0, 0);
            EXPECT_EQ(result.status, 0) << where;
            EXPECT_EQ(result.err, "") << where;
            EXPECT_TRUE(
                same_bytes(read_file(dir.path("f")), drop_line_model(shape.content, number)))
                << where;
        }
    }
}

// An edit in place from an output offset behind the input's ({ skip; dropline N; } <f 1<>f):
// the file keeps what lies before the output's offset, then holds the result of the rest.
TEST(Faults, AnEditInPlaceFromBehindTheInputKeepsWhatLiesBeforeTheOutput) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows program refuses the same file at every offset";
    }
    const std::string content = numbered_lines(2000);
    const struct {
        off_t input;
        off_t output;
    } offsets[] = {{100, 0}, {100, 7}, {5, 4}};
    for (const auto& at : offsets) {
        const std::string rest = content.substr(static_cast<std::size_t>(at.input));
        for (const long long number : edit_numbers(count_lines(rest))) {
            const std::string where = "input at " + std::to_string(at.input) + ", output at " +
                                      std::to_string(at.output) + ", N=" + std::to_string(number);
            TempDir dir;
            const Result result =
                edit_in_place(dir, content, std::to_string(number), at.input, at.output);
            EXPECT_EQ(result.status, 0) << where;
            EXPECT_EQ(result.err, "") << where;
            EXPECT_TRUE(same_bytes(read_file(dir.path("f")),
                                   content.substr(0, static_cast<std::size_t>(at.output)) +
                                       drop_line_model(rest, number)))
                << where;
        }
    }
}

// A file that grows during an edit in place is not cut, since the cut would take what was
// appended: the run fails, and the file keeps what the run wrote, its old end and every byte
// appended. The run's first write is held up under strace while another writer appends.
// Counting from the end, the file is read as it was at the start, so that the run never reads
// what was appended; counting from the start reads on to the real end (see run_test.cpp).
TEST(Faults, AFileThatGrowsDuringAnEditInPlaceIsNotCut) {
    if (!have_strace() || testing_windows_build()) {
        GTEST_SKIP() << "needs strace and a program that edits in place";
    }
    const std::string content = numbered_lines(2000);
    const std::string appended = "appended\n";
    const off_t input_offset = 100;
    const std::string rest = content.substr(input_offset);
    for (const std::string number : {"-1", "-1000"}) {
        TempDir dir;
        const std::string path = dir.path("f");
        std::thread appender;
        Launch options({}, -1, -1, -1);
        options.wrapper = under_strace({"-o", "/dev/null", "-P", path, "-e", "trace=write", "-e",
                                        "inject=write:delay_exit=1000000:when=1"});
        options.timeout_seconds = 60;
        // Once the first write has changed the file's start, another writer appends to it.
        options.running = [&](pid_t pid) {
            if (pid == 0) {
                return;
            }
            appender = std::thread([&] {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (read_file(path).compare(0, 100, content, 0, 100) == 0 &&
                       std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const int fd = open_or_throw(path, O_WRONLY | O_APPEND);
                write_all_to(fd, appended);
                close(fd);
            });
        };
        const Result result = edit_in_place(dir, content, number, input_offset, 0, options);
        if (appender.joinable()) {
            appender.join();
        }
        const std::string written = drop_line_model(rest, std::stoll(number));
        EXPECT_EQ(result.status, 1) << number;
        EXPECT_EQ(
            result.err,
            std::string("dropline: error writing 'standard output': file changed during the run\n"))
            << number;
        EXPECT_TRUE(
            same_bytes(read_file(path), written + content.substr(written.size()) + appended))
            << number;
    }
}

// A cut that the system refuses (a read-only file system, an append-only file) is a failure to
// write: the file keeps what the run wrote and its old end.
TEST(Faults, ARefusedCutOfAnEditInPlaceIsAWriteFailure) {
    if (!have_strace() || testing_windows_build()) {
        GTEST_SKIP() << "needs strace and a program that edits in place";
    }
    const std::string content = numbered_lines(2000);
    for (const int error : {EROFS, EPERM}) {
        for (const std::string number : {"1", "-2"}) {
            const std::string where = std::string(strerror(error)) + ", N=" + number;
            TempDir dir;
            Launch options({}, -1, -1, -1);
            options.wrapper = under_strace(
                {"-o", "/dev/null", "-e", "trace=ftruncate", "-e",
                 "inject=ftruncate:error=" + std::string(error == EROFS ? "EROFS" : "EPERM")});
            const Result result = edit_in_place(dir, content, number, 0, 0, options);
            const std::string written = drop_line_model(content, std::stoll(number));
            EXPECT_EQ(result.status, 1) << where;
            EXPECT_EQ(result.err, write_error(error)) << where;
            EXPECT_TRUE(
                same_bytes(read_file(dir.path("f")), written + content.substr(written.size())))
                << where;
        }
    }
}

// Runs `dropline N <>f >&0` on a file of three lines under strace with the given injections,
// under the file-size limit, and returns the result with the file's bytes and the offset.
struct SharedRun {
    Result result;
    std::string file;
    off_t offset;
};
SharedRun run_shared_descriptor(const std::string& number,
                                const std::vector<std::string>& injections) {
    TempDir dir;
    const std::string path = dir.write("f", "one\ntwo\nthree\n");
    const int fd = open_or_throw(path, O_RDWR);
    Launch options({"dropline", number}, fd, fd, -1);
    options.wrapper = under_strace({"-o", "/dev/null", "-e", "trace=lseek,kcmp"});
    for (const std::string& injection : injections) {
        options.wrapper.push_back("-e");
        options.wrapper.push_back("inject=" + injection);
    }
    options.timeout_seconds = 30;
    options.file_size_limit = kSameFileSizeLimit;
    const Result result = run_fds(dir, options);
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    return {result, read_file(path), offset};
}

// The rows that fail the K-th lseek count the program's calls alone: an emulator makes lseek
// calls of its own while it loads the program.
const char* const kEmulatorSeeks =
    "the emulator's own lseek calls come first, so the K-th is not the program's";

// dropline N <>f >&0 where kcmp cannot tell a shared offset: each lseek of the check that fails
// is reported, on the descriptor it was made on, and nothing is written. The two offsets are
// read first (the output's, then the input's), then the probe moves the input's offset by a
// byte, reads the output's, and puts the input's back.
TEST(Faults, AFailedSeekOfTheSameFileCheckIsReported) {
    if (!have_strace() || testing_windows_build()) {
        GTEST_SKIP() << "needs strace and the Linux program";
    }
    if (!emulator().empty()) {
        GTEST_SKIP() << kEmulatorSeeks;
    }
    const struct {
        int call;  // which lseek fails
        std::string message;
        off_t offset;               // where the file's offset is left
        const char* error = "EIO";  // what it fails with
    } steps[] = {
        {1, write_error(EIO), 0},
        {2, read_error(EIO), 0},
        {3, read_error(EIO), 0},
        {4, write_error(EIO), 0},
        // The output's offset is read between two seeks of the input: its own reason is kept.
        {4, write_error(EOVERFLOW), 0, "EOVERFLOW"},
        // The offset cannot be put back: that is what the report says.
        {5, read_error(EIO), 1},
    };
    for (const auto& step : steps) {
        for (const std::string number : {"0", "1", "-1"}) {
            const std::string where =
                "lseek " + std::to_string(step.call) + " (" + step.error + "), N=" + number;
            const SharedRun run = run_shared_descriptor(
                number,
                {"lseek:error=" + std::string(step.error) + ":when=" + std::to_string(step.call),
                 "kcmp:error=ENOSYS"});
            EXPECT_EQ(run.result.status, 1) << where;
            EXPECT_EQ(run.result.err, step.message) << where;
            EXPECT_EQ(run.file, "one\ntwo\nthree\n") << where;
            EXPECT_EQ(run.offset, step.offset) << where;
        }
    }
}

// Where kcmp answers, a shared offset is told without a seek: with every lseek after the two
// offset queries failing, the run is still refused cleanly and the offset never moves.
TEST(Faults, KcmpTellsASharedOffsetWithoutMovingIt) {
    if (!have_strace() || !platform_makes_linux_calls()) {
        GTEST_SKIP() << "needs strace and the Linux platform, which asks kcmp";
    }
    if (!emulator().empty()) {
        GTEST_SKIP() << kEmulatorSeeks;
    }
#if defined(__linux__)
    const pid_t self = getpid();
    if (syscall(SYS_kcmp, self, self, KCMP_FILE, 0, 0) != 0) {
        GTEST_SKIP() << "kcmp is not available here";
    }
#endif
    for (const std::string number : {"0", "1", "-1"}) {
        const SharedRun run = run_shared_descriptor(number, {"lseek:error=EIO:when=3+"});
        EXPECT_EQ(run.result.status, 1) << number;
        EXPECT_EQ(run.result.err, "dropline: input file is output file\n") << number;
        EXPECT_EQ(run.file, "one\ntwo\nthree\n") << number;
        EXPECT_EQ(run.offset, 0) << number;
    }
}

// On Windows each LF that gains a CR makes the output longer than what was read, so an output
// into the input file overtakes the input from any offset: with bytes left to read, the same
// file is refused however it was opened, through the shell's descriptors or native handles,
// and while another program appends to it, whose bytes change its size between the looks at the
// two handles.
// What is not the same file with bytes left to read runs as usual, even where the system cannot
// name the files (Wine, for the shell's descriptors, by one of its two calls).
TEST(Windows, TheSameFileIsRefusedOnlyWithBytesLeftToRead) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    const std::string content = numbered_lines(30000);
    const std::string short_content = "h1\nr1\nr2\n";
    constexpr int kNone = -1;  // the shell's descriptor is /dev/null: the launcher opens the file
    constexpr int kSame = -2;  // the shell's output is its input descriptor
    const std::vector<std::string> every_end = {"0", "1", "-1"};
    const struct Way {
        const char* name;
        std::string input;
        const char* launcher_mode = nullptr;  // native handles opened by the launcher; null: none
        int in_flags = O_RDONLY;              // of the shell's descriptors to the file
        int out_flags = O_WRONLY;
        bool same_file = true;
        std::string output_before{};  // what another output file holds before the run
        bool at_end = false;          // the input at its end and the output at its end
        bool refused = true;
        std::string expected;  // the output file after the run: the input when refused
        std::vector<std::string> numbers = {"0", "1", "-1"};
        // The files' identity came and went from run to run: ways that run are tried 5 times.
        int attempts = 1;
        // Another program appends to the file all through the run, a byte at a time, so that
        // the two handles show two sizes: the run must still be refused, and the file then holds
        // the input and the appended bytes alone.
        bool grown_meanwhile = false;
    } ways[] = {
        {.name = "overwritten from the same offset", .input = content, .expected = content},
        {.name = "appended to",
         .input = content,
         .out_flags = O_WRONLY | O_APPEND,
         .expected = content},
        {.name = "one descriptor for both",
         .input = content,
         .in_flags = O_RDWR,
         .out_flags = kSame,
         .expected = content},
        {.name = "two native handles at offset 0",
         .input = content,
         .launcher_mode = "overwrite",
         .in_flags = kNone,
         .out_flags = kNone,
         .expected = content},
        {.name = "a native handle that may only append",
         .input = content,
         .launcher_mode = "append",
         .in_flags = kNone,
         .out_flags = kNone,
         .expected = content},
        // One handle from the shell and one from a Windows program: Wine names the volume of
        // the second only.
        {.name = "the shell's input, a native output at offset 0",
         .input = content,
         .launcher_mode = "output-overwrite",
         .out_flags = kNone,
         .expected = content},
        {.name = "the shell's input, a native output that may only append",
         .input = content,
         .launcher_mode = "output-append",
         .out_flags = kNone,
         .expected = content},
        {.name = "a native input, the shell's output at offset 0 (1<>)",
         .input = content,
         .launcher_mode = "input",
         .in_flags = kNone,
         .out_flags = O_RDWR,
         .expected = content},
        {.name = "a native input, the shell's output appended to (>>)",
         .input = content,
         .launcher_mode = "input",
         .in_flags = kNone,
         .out_flags = O_WRONLY | O_APPEND,
         .expected = content},
        {.name = "overwritten from the same offset, grown meanwhile",
         .input = content,
         .expected = content,
         .grown_meanwhile = true},
        {.name = "appended to, grown meanwhile",
         .input = content,
         .out_flags = O_WRONLY | O_APPEND,
         .expected = content,
         .grown_meanwhile = true},
        {.name = "one descriptor for both, grown meanwhile",
         .input = content,
         .in_flags = O_RDWR,
         .out_flags = kSame,
         .expected = content,
         .grown_meanwhile = true},
        {.name = "two native handles at offset 0, grown meanwhile",
         .input = content,
         .launcher_mode = "overwrite",
         .in_flags = kNone,
         .out_flags = kNone,
         .expected = content,
         .grown_meanwhile = true},
        {.name = "a native handle that may only append, grown meanwhile",
         .input = content,
         .launcher_mode = "append",
         .in_flags = kNone,
         .out_flags = kNone,
         .expected = content,
         .grown_meanwhile = true},
        {.name = "another file at an offset past the input's",
         .input = short_content,
         .same_file = false,
         .output_before = "header\n",
         .at_end = false,
         .refused = false,
         .expected = "header\nr1\r\nr2\r\n",
         .numbers = {"1"},
         .attempts = 5},
        {.name = "empty file appended to",
         .input = "",
         .out_flags = O_WRONLY | O_APPEND,
         .refused = false,
         .expected = "",
         .numbers = {"1"},
         .attempts = 5},
        {.name = "input at its end, appended to",
         .input = short_content,
         .out_flags = O_WRONLY | O_APPEND,
         .at_end = true,
         .refused = false,
         .expected = short_content,
         .numbers = {"1"},
         .attempts = 5},
    };
    for (const Way& way : ways) {
        for (const std::string& number : way.numbers) {
            for (int attempt = 0; attempt < way.attempts; ++attempt) {
                const std::string where = std::string(way.name) + ", N=" + number;
                TempDir dir;
                const std::string path = dir.write("in", way.input);
                const std::string out_path =
                    way.same_file ? path : dir.write("out", way.output_before);
                const int in = way.in_flags == kNone ? open_or_throw("/dev/null", O_RDONLY)
                                                     : open_or_throw(path, way.in_flags);
                const int out = way.out_flags == kSame   ? in
                                : way.out_flags == kNone ? open_or_throw("/dev/null", O_WRONLY)
                                                         : open_or_throw(out_path, way.out_flags);
                if (!way.refused) {
                    lseek(in, 0, way.at_end ? SEEK_END : SEEK_SET);
                    lseek(out, 0, SEEK_END);
                }
                Launch options({"dropline", number}, in, out, -1);
                if (way.launcher_mode != nullptr) {
                    options.wrapper = wrapper_from_environment();
                    for (const std::string& word :
                         {handle_launcher(), std::string(way.launcher_mode), path}) {
                        options.wrapper.push_back(word);
                    }
                }
                // An endless copy into itself is stopped there.
                options.file_size_limit = kSameFileSizeLimit;
                if (way.refused) {
                    options.timeout_seconds = 60;
                }
                std::atomic<bool> ended{false};
                std::thread appender;
                if (way.grown_meanwhile) {
                    const int grown = open_or_throw(path, O_WRONLY | O_APPEND);
                    appender = std::thread([grown, &ended] {
                        for (long long added = 0; !ended && added < kSameFileSizeLimit; ++added) {
                            if (write(grown, "x", 1) != 1) {
                                break;
                            }
                        }
                        close(grown);
                    });
                    options.running = [&ended](pid_t pid) { ended = pid == 0; };
                }
                const Result result = run_fds(dir, options);
                ended = true;
                if (appender.joinable()) {
                    appender.join();
                }
                close(in);
                if (out != in) {
                    close(out);
                }
                EXPECT_EQ(result.status, way.refused ? 1 : 0) << where;
                EXPECT_EQ(result.err, way.refused ? "dropline: input file is output file\r\n" : "")
                    << where;
                std::string after = read_file(out_path);
                if (way.grown_meanwhile) {
                    // What follows the input is the other program's alone.
                    EXPECT_EQ(after.find_first_not_of('x', way.expected.size()), std::string::npos)
                        << where;
                    after.resize(std::min(after.size(), way.expected.size()));
                }
                EXPECT_TRUE(same_bytes(after, way.expected)) << where;
            }
        }
    }
}

// Wine's drive C:, the drive_c folder of the prefix that runs the tests.
std::filesystem::path wine_drive_c() {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    if (prefix != nullptr && *prefix != '\0') {
        return std::filesystem::absolute(prefix) / "drive_c";
    }
    return std::filesystem::path(home != nullptr ? home : "") / ".wine" / "drive_c";
}

// One file under two drive letters, each handle opened by CreateFile under its own name: a hard
// link in Wine's drive C: to a file beside the prefix, reached through Z:. The volume serials
// follow the drive letters and differ; the file numbers and sizes agree, and the run is refused,
// for every N and either way round. A copy of the file instead of the link is another file, and
// runs.
TEST(Windows, OneFileUnderTwoDriveLettersIsRefused) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    const std::filesystem::path drive_c = wine_drive_c();
    if (!std::filesystem::is_directory(drive_c)) {
        GTEST_SKIP() << "no drive C: at " << drive_c;
    }
    const std::string content = numbered_lines(30000);
    const std::string copied_into = "copy\n";
    for (const bool linked : {true, false}) {
        for (const bool input_on_c : {true, false}) {
            for (const std::string mode : {"names-overwrite", "names-append"}) {
                for (const std::string number : {"1", "0", "-1", "-2", "2", "-1000"}) {
                    const std::string where = std::string(linked ? "a link" : "a copy") +
                                              (input_on_c ? ", input C:" : ", input Z:") + ", " +
                                              mode + ", N=" + number;
                    TempDir dir;
                    // One name in drive C:, reached as C:, and one in the folder that holds the
                    // prefix, reached by its Unix path through Z:; a Unix path inside drive_c
                    // would be C: again. Both are as unique as the temporary directory's name.
                    const std::string name =
                        std::filesystem::path(dir.path("")).parent_path().filename().string();
                    const std::string c_name = "C:/" + name + "-c";
                    const std::string on_c = (drive_c / (name + "-c")).string();
                    const std::string on_z =
                        (drive_c.parent_path().parent_path() / (name + "-z")).string();
                    const std::string in_path = input_on_c ? on_c : on_z;
                    const std::string out_path = input_on_c ? on_z : on_c;
                    std::ofstream(in_path, std::ios::binary) << content;
                    if (linked) {
                        std::error_code failed;
                        std::filesystem::create_hard_link(in_path, out_path, failed);
                        if (failed) {
                            std::filesystem::remove(in_path);
                            GTEST_SKIP() << "no hard link from " << in_path << " to " << out_path
                                         << ": " << failed.message();
                        }
                    } else {
                        std::ofstream(out_path, std::ios::binary) << copied_into;
                    }
                    const int in = open_or_throw("/dev/null", O_RDONLY);
                    const int out = open_or_throw("/dev/null", O_WRONLY);
                    Launch options({"dropline", number}, in, out, -1);
                    options.wrapper = wrapper_from_environment();
                    for (const std::string& word :
                         {handle_launcher(), mode, input_on_c ? c_name : on_z,
                          input_on_c ? on_z : c_name}) {
                        options.wrapper.push_back(word);
                    }
                    // An endless copy into itself is stopped there.
                    options.file_size_limit = kSameFileSizeLimit;
                    options.timeout_seconds = 60;
                    const Result result = run_fds(dir, options);
                    close(in);
                    close(out);
                    const std::string input_after = read_file(in_path);
                    const std::string output_after = read_file(out_path);
                    std::filesystem::remove(on_c);
                    std::filesystem::remove(on_z);
                    EXPECT_TRUE(same_bytes(input_after, content)) << where;
                    if (linked) {
                        EXPECT_EQ(result.status, 1) << where;
                        EXPECT_EQ(result.err, "dropline: input file is output file\r\n") << where;
                        continue;
                    }
                    EXPECT_EQ(result.status, 0) << where;
                    EXPECT_EQ(result.err, "") << where;
                    std::string expected = mode == "names-append" ? copied_into : "";
                    for (const char c : drop_line_model(content, std::stoll(number))) {
                        expected += c == '\n' ? "\r\n" : std::string(1, c);
                    }
                    EXPECT_TRUE(same_bytes(output_after, expected)) << where;
                }
            }
        }
    }
}

// What strace shows of the store that holds a window in pipes: the pipes the run made from its
// first look until the store was closed (the store's peek pipe, then its pipes of held bytes),
// and whether the held bytes moved to memory: the input is looked at again after the store's
// first pipe of held bytes is closed. The look's own pipe comes before the first look, and the
// sanitizers make pipes of their own before and after.
struct StoreSeen {
    int pipes = 0;
    bool moved = false;
};

// From a log of `strace -f -o FILE -e trace=pipe,pipe2,close,tee,splice`.
StoreSeen store_in(const std::string& log) {
    StoreSeen seen;
    bool looked = false;
    std::string held;  // "close(FD)" of the read end of the store's first pipe of held bytes
    bool closed = false;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::size_t name = std::min(log.find_first_not_of("0123456789 ", at), end);
        const std::string call = log.substr(name, end - name);
        at = end + 1;
        // A look tees the input into the look's own pipe, or splices it into the hop.
        if (call.rfind("tee(0,", 0) == 0 || call.rfind("splice(0,", 0) == 0) {
            seen.moved = seen.moved || closed;
            looked = true;
        } else if (looked && !closed &&
                   (call.rfind("pipe(", 0) == 0 || call.rfind("pipe2(", 0) == 0)) {
            if (++seen.pipes == 2) {
                const std::size_t fd = call.find('[') + 1;
                held = "close(" + call.substr(fd, call.find(',', fd) - fd) + ")";
            }
        } else if (!held.empty() && call.rfind(held, 0) == 0) {
            closed = true;
        }
    }
    return seen;
}

// Runs `number` on `input` through real pipes, written all at once and read 64 KiB at a time,
// with at most `descriptors` open (none: as the test has it), and the trace of `trace_calls`
// into `trace` where that is not empty.
Outcome run_through_pipes(const std::string& number, const std::string& input, int descriptors,
                          const std::string& trace, const std::string& trace_calls) {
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
        options.wrapper =
            under_strace({"--seccomp-bpf", "-o", trace, "-e", "trace=" + trace_calls});
    }
    const Result result = run_fds(dir, options);
    feed.close_read();
    output.close_write();
    writer.join();
    return {collector.finish(), result.err, result.status};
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
    const std::size_t pipe = kTiny ? 4096 : std::size_t{1} << 20;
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
    const bool traced = have_strace() && platform_makes_linux_calls();
    for (const auto& shape : shapes) {
        const std::string expected = drop_line_model(shape.input, std::stoll(shape.number));
        for (const auto& budget : budgets) {
            const std::string where = std::string(shape.name) + ", " + budget.name;
            TempDir dir;
            const std::string trace = traced ? dir.path("trace") : "";
            const Outcome outcome = run_through_pipes(shape.number, shape.input, budget.descriptors,
                                                      trace, "pipe,pipe2,close,tee,splice");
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
            EXPECT_EQ(seen.moved, budget.moved) << where;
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
    const std::size_t pipe = kTiny ? 4096 : std::size_t{1} << 20;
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

// The user ids that running processes have, each of real, effective, saved and file system
// ids, as /proc tells them.
std::set<uid_t> users_of_processes() {
    std::set<uid_t> users;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream ids(line.substr(4));
                for (unsigned long id = 0; ids >> id;) {
                    users.insert(static_cast<uid_t>(id));
                }
                break;
            }
        }
    }
    return users;
}

// A user of the test's own: an id between 60000 and 65533, below nobody's, that no running
// process has and that no user or group entry names, drawn at random so that two suites that
// run at once are unlikely to take the same one; 0 where none is free.
uid_t unused_user() {
    constexpr uid_t kFirst = 60000;
    constexpr uid_t kCount = 65534 - kFirst;
    const std::set<uid_t> taken = users_of_processes();
    std::random_device seed;
    const uid_t start = static_cast<uid_t>(seed() % kCount);
    for (uid_t i = 0; i < kCount; ++i) {
        const uid_t id = kFirst + (start + i) % kCount;
        if (taken.count(id) == 0 && getpwuid(id) == nullptr && getgrgid(id) == nullptr) {
            return id;
        }
    }
    return 0;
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
