// The real binary with one file as its input and its output: refused with bytes left to read and
// run without, over one table of ways to open it; the edit in place (dropline N <f 1<>f) and what
// it keeps of the file; the seeks and kcmp of the check on one shared descriptor; and the Windows
// program's rows, over the shell's descriptors, native handles and two drive letters.
#include <fcntl.h>
#if defined(__linux__)
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "lines.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "process.hpp"
#include "same_bytes.hpp"
#include "strace.hpp"

namespace dropline::testing {
namespace {

// A run whose output is its own input file runs under this file-size limit: one that copies
// into itself for ever is stopped within it instead of filling the disk.
constexpr long long kSameFileSizeLimit = 16 << 20;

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

// Wine's drive C:, the drive_c folder of the prefix that runs the tests.
std::filesystem::path wine_drive_c() {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    if (prefix != nullptr && *prefix != '\0') {
        return std::filesystem::absolute(prefix) / "drive_c";
    }
    return std::filesystem::path(home != nullptr ? home : "") / ".wine" / "drive_c";
}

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

}  // namespace
}  // namespace dropline::testing
