// The real binary over a table of cases, each run with its input as a regular file, as a file
// read from an offset, and as a pipe, and with its output to a file and to a pipe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/line_number.hpp"
#include "lines.hpp"
#include "model.hpp"
#include "process.hpp"
#include "same_bytes.hpp"

namespace dropline::testing {
namespace {

struct Case {
    std::string name;
    std::vector<std::string> argv;  // argv[0] included
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// A case whose expected output comes from the line model.
Case modelled(const std::string& name, const std::string& number, const std::string& input) {
    return {name, {"dropline", number}, input, drop_line_model(input, std::stoll(number)), "", 0};
}

Case exact(const std::string& name, const std::string& number, const std::string& input,
           const std::string& out) {
    return {name, {"dropline", number}, input, out, "", 0};
}

// Lines of exactly 1024 bytes: every block boundary, counted from either end, falls on a line
// start, and every newline on the last byte of a block.
std::string aligned_lines(int count) {
    return make_lines({.count = count, .word = "", .width = 1023});
}

std::string short_lines(int count) {
    return make_lines({.count = count, .word = "row "});
}

std::vector<Case> cases() {
    const std::string three = "a\nb\nc\n";
    const std::string long_middle = "first\n" + std::string(300000, 'm') + "\nlast\n";
    std::vector<Case> table = {
        {"usage without argument", {"prog"}, "x\n", "prog {line_number}\n", "", 19},
        {"usage with a longer name", {"progr"}, "x\n", "progr {line_number}\n", "", 21},
        {"usage with two arguments", {"prog", "1", "2"}, "x\n", "prog {line_number}\n", "", 19},
        exact("zero keeps everything", "0", three, three),
        exact("empty argument is zero", "", three, three),
        exact("letters are zero", "abc", three, three),
        exact("only the exact option words are options", "--helpx", three, three),
        exact("a short option is a number too", "-h", three, three),
        exact("two dashes and digits are zero", "--5", three, three),
        // The typos that the help and the README name: each copies the input unchanged.
        exact("a letter l for a one is zero", "l", three, three),
        exact("a dash and a letter are zero", "-l", three, three),
        exact("a lone dash is zero", "-", three, three),
        exact("two dashes are zero, not the end of options", "--", three, three),
        exact("an option in capitals is a number", "--HELP", three, three),
        exact("past the end", "4", three, three),
        exact("digits then letters", "3x", three, "a\nb\n"),
        exact("blank before a negative", " -2", three, "a\nc\n"),
        exact("plus sign", "+1", three, "b\nc\n"),
        exact("middle line", "2", three, "a\nc\n"),
        exact("unterminated last line", "2", "a\nb", "a\n"),
        exact("first line", "1", "a\nb", "b"),
        exact("empty line is a line", "2", "a\n\nb\n", "a\nb\n"),
        exact("carriage return is content", "1", "x\r\ny\r\n", "y\r\n"),
        exact("empty input forward", "5", "", ""),
        exact("empty input backward", "-1", "", ""),
        exact("one empty line", "-1", "\n", ""),
        exact("last unterminated", "-1", "a\nb", "a\n"),
        exact("last terminated", "-1", "a\nb\n", "a\n"),
        exact("second to last", "-2", "a\nb\n", "b\n"),
        exact("empty last line", "-1", "a\n\n", "a\n"),
        exact("before the start", "-4", three, three),
        exact("exactly the first", "-3", three, "b\nc\n"),
        exact("odd bytes forward", "1", std::string("a\0b\n\xff\x1a\r\n", 8), "\xff\x1a\r\n"),
        exact("odd bytes backward", "-1", std::string("a\0b\n\xff\x1a\r\n", 8),
              std::string("a\0b\n", 4)),
        exact("does not wrap to 2", "4294967298", three, three),
        exact("saturates high", "99999999999999999999", three, three),
        exact("saturates low", "-99999999999999999999", three, three),
        exact("one long line backward", "-1", std::string(10000, 'x'), ""),
        exact("one long line forward", "1", std::string(10000, 'x'), ""),
        modelled("long target line forward", "2", long_middle),
        modelled("long target line backward", "-2", long_middle),
        modelled("long line kept forward", "3", long_middle),
        modelled("long line kept backward", "-1", long_middle),
        modelled("many short lines, last", "-1", short_lines(100000)),
        modelled("many short lines, far back", "-70000", short_lines(100000)),
        modelled("many short lines, forward", "99999", short_lines(100000)),
    };
    const std::string aligned = aligned_lines(300);
    for (const char* number : {"1", "128", "129", "172", "173", "300", "-1", "-127", "-128", "-129",
                               "-172", "-173", "-300", "-301"}) {
        table.push_back(modelled(std::string("aligned lines ") + number, number, aligned));
    }
    return table;
}

struct Mode {
    Input in;
    Output out;
    const char* name;
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

class EndToEnd : public ::testing::TestWithParam<Mode> {};

// The usage line of a Windows build names the program by its full path, so it is checked by
// its form: NAME {line_number}, with the status made from its length before text mode.
void expect_windows_usage(const Outcome& outcome, const std::string& where) {
    const std::string suffix = " {line_number}\r\n";
    ASSERT_GT(outcome.out.size(), suffix.size()) << where;
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - suffix.size()), suffix) << where;
    EXPECT_NE(outcome.out.find("dropline.exe "), std::string::npos) << where;
    EXPECT_EQ(outcome.status, static_cast<int>((outcome.out.size() - 1) | 1U) & 0xFF) << where;
}

TEST_P(EndToEnd, CaseTable) {
    const Mode mode = GetParam();
    const bool wrapped = !wrapper_from_environment().empty() || !emulator().empty();
    const bool windows = testing_windows_build();
    for (Case c : cases()) {
        const std::string where = c.name + ", " + mode.name;
        if (windows) {
            // Text mode: CR LF on input reads as LF, and LF is written as CR LF. Each case runs
            // with its input as it is and with every LF given as CR LF.
            for (const std::string& input : {c.input, expand_lf(c.input)}) {
                const Outcome outcome = run_program(c.argv, input, mode.in, mode.out);
                if (c.status != 0) {
                    expect_windows_usage(outcome, where);
                    continue;
                }
                const LineNumber number = parse_line_number(c.argv[1]);
                const std::string expected = expand_lf(
                    drop_line_model(fold_crlf(input), number.saturated ? 0 : number.value));
                EXPECT_TRUE(same_bytes(outcome.out, expected)) << where;
                EXPECT_EQ(outcome.status, 0) << where << ": " << outcome.err;
            }
            continue;
        }
        if (wrapped && c.status != 0) {
            // A wrapper such as valgrind runs the binary under its own path as argv[0].
            c.out = std::string(binary_path()) + " {line_number}\n";
            c.status = static_cast<int>(c.out.size() | 1U) & 0xFF;
        }
        const Outcome outcome = run_program(c.argv, c.input, mode.in, mode.out);
        EXPECT_TRUE(same_bytes(outcome.out, c.out)) << where;
        EXPECT_EQ(outcome.err, c.err) << where;
        EXPECT_EQ(outcome.status, c.status) << where;
    }
}

// Output opened for appending: the kernel refuses copy_file_range (EBADF) and sendfile and
// splice (EINVAL) into it, so every zero-copy path falls back to read and write.
TEST(EndToEnd, AppendingOutputFallsBackWithIdenticalBytes) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "no zero-copy calls on Windows";
    }
    const std::string input = short_lines(50000);
    for (const std::string number : {"0", "3", "49000", "-1", "-3", "-49000"}) {
        TempDir dir;
        const int in = open(dir.write("in", input).c_str(), O_RDONLY | O_CLOEXEC);
        const std::string out_path = dir.write("out", "kept\n");
        const int out = open(out_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int status = launch(Launch({"dropline", number}, in, out, err));
        close(in);
        close(out);
        close(err);
        EXPECT_EQ(status, 0) << number;
        EXPECT_EQ(read_file(dir.path("err")), "") << number;
        EXPECT_TRUE(
            same_bytes(read_file(out_path), "kept\n" + drop_line_model(input, std::stoll(number))))
            << number;
    }
}

// The input's offset after the run, as a second reader of the same descriptor sees it, as in
// `(dropline N; cat) <f`: every strategy leaves it at the end of the input, from the file's
// start or from inside it, whatever the output and its copy call, so cat gets nothing more.
TEST(EndToEnd, TheInputsOffsetIsLeftAtItsEnd) {
    const std::string content = short_lines(20000);
    const struct {
        const char* name;
        const char* path;  // none: a file of the run's folder, read back after the run
    } outputs[] = {{"file", nullptr}, {"/dev/null", "/dev/null"}, {"pipe", nullptr}};
    for (const std::string number : {"-2", "-1", "0", "1", "-30000"}) {
        for (const std::size_t start : {std::size_t{0}, std::size_t{9}, content.size() / 2}) {
            for (const auto& output : outputs) {
                const std::string where =
                    "N=" + number + " from offset " + std::to_string(start) + " to " + output.name;
                TempDir dir;
                const int in = open(dir.write("in", content).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(lseek(in, static_cast<off_t>(start), SEEK_SET), static_cast<off_t>(start))
                    << where;
                int fds[2] = {-1, -1};
                const bool to_pipe = std::string(output.name) == "pipe";
                if (to_pipe) {
                    open_pipe(fds);
                }
                const int out =
                    to_pipe ? fds[1]
                    : output.path != nullptr
                        ? open(output.path, O_WRONLY | O_CLOEXEC)
                        : open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                std::string piped;
                std::thread collector;
                if (to_pipe) {
                    collector = std::thread([&piped, fd = fds[0]] {
                        char buffer[65536];
                        ssize_t n = 0;
                        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                            piped.append(buffer, static_cast<std::size_t>(n));
                        }
                    });
                }
                const int status = launch(Launch({"dropline", number}, in, out, 2));
                close(out);
                if (collector.joinable()) {
                    collector.join();
                    close(fds[0]);
                }
                // What cat would print after the run.
                char rest[64];
                const ssize_t more = read(in, rest, sizeof rest);
                const off_t offset = lseek(in, 0, SEEK_CUR);
                close(in);
                EXPECT_EQ(status, 0) << where;
                EXPECT_EQ(more, 0) << where << ": the next reader got the input again";
                EXPECT_EQ(offset, static_cast<off_t>(content.size())) << where;
                // The Windows program gives its output CR LF line ends.
                std::string expected = drop_line_model(content.substr(start), std::stoll(number));
                if (testing_windows_build()) {
                    expected = expand_lf(expected);
                }
                if (to_pipe) {
                    EXPECT_TRUE(same_bytes(piped, expected)) << where;
                } else if (output.path == nullptr) {
                    EXPECT_TRUE(same_bytes(read_file(dir.path("out")), expected)) << where;
                }
            }
        }
    }
}

// Reads from fd until `wanted` bytes have arrived or five seconds have passed.
std::string read_for_a_while(int fd, std::size_t wanted) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&entry, 1, 50) > 0) {
            char buffer[256];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// While the input pipe is still open, everything known not to hold the target is written.
TEST(EndToEnd, OutputFollowsInputOnALivePipe) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "the Windows table covers text mode";
    }
    const struct {
        const char* number;
        const char* sent;   // written, with the pipe left open
        const char* early;  // must come out before the input ends
        const char* rest;   // written last, before the pipe is closed
        const char* late;   // what comes out after that
    } cases[] = {
        {"2", "a\nb\nc", "a\nc", "\nd\n", "\nd\n"},
        {"1", "a\nb", "b", "\n", "\n"},
        {"-1", "a\nb\nc\n", "a\nb\n", "d\n", "c\n"},
        {"-2", "a\nb\nc\n", "a\n", "", "c\n"},
    };
    for (const auto& c : cases) {
        int input[2];
        int output[2];
        open_pipe(input);
        open_pipe(output);
        std::thread writer([&] {
            const std::string sent = c.sent;
            EXPECT_EQ(write(input[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
            const std::string early = read_for_a_while(output[0], std::strlen(c.early));
            EXPECT_EQ(early, c.early) << c.number;
            const std::string rest = c.rest;
            EXPECT_EQ(write(input[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
            close(input[1]);
            EXPECT_EQ(read_for_a_while(output[0], std::strlen(c.late) + 1), c.late) << c.number;
        });
        Launch options({"dropline", c.number}, input[0], output[1], 2);
        options.timeout_seconds = 30;
        const int status = launch(options);
        close(input[0]);
        close(output[1]);
        writer.join();
        close(output[0]);
        EXPECT_EQ(status, 0) << c.number;
    }
}

// Reads fd to its end.
std::string read_to_end(int fd) {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// A pipe input is looked at before it is taken, and what lies before the target is spliced on:
// through real pipes, plain and in packet mode (written in packets of 4096 bytes, none of which
// may be lost), into a pipe, a file and a file opened for appending (which splice refuses), with
// lines far longer than a pipe holds and lines far shorter, the bytes are exact.
TEST(EndToEnd, APipeInputThatIsLookedAtGivesExactBytes) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "no tee on Windows";
    }
#if defined(DROPLINE_TINY_BUFFERS)
    // Within the window's limit, and longer than a pipe of 64 KiB. Reads of a few bytes have no
    // room for a packet of 4096, so packets are for the full-sized build.
    const std::size_t long_line = 600000;
    const int many = 30000;
    const std::vector<bool> packet_modes = {false};
#else
    const std::size_t long_line = 3 << 20;
    const int many = 300000;
    const std::vector<bool> packet_modes = {false, true};
#endif
    const std::string longer_than_a_pipe =
        short_lines(3000) + std::string(long_line, 'x') + "\n" + short_lines(3000);
    const struct {
        const char* name;
        std::string input;
    } inputs[] = {{"a line longer than a pipe", longer_than_a_pipe},
                  {"short lines", short_lines(many)}};
    const char* numbers[] = {"1",  "2",     "3000",  "3001",  "3002", "-1",
                             "-2", "-3001", "-3002", "-1000", "0"};
    enum class Out { pipe, file, appended };
    for (const auto& input : inputs) {
        for (const bool packets : packet_modes) {
            for (const Out out : {Out::pipe, Out::file, Out::appended}) {
                for (const char* number : numbers) {
                    const std::string where =
                        std::string(input.name) + (packets ? ", packets" : "") + ", out " +
                        std::to_string(static_cast<int>(out)) + ", N=" + number;
                    int in[2];
                    open_pipe(in, packets);
                    std::thread writer([&] {
                        const std::string& bytes = input.input;
                        for (std::size_t at = 0; at < bytes.size();) {
                            const std::size_t size = std::min<std::size_t>(4096, bytes.size() - at);
                            const ssize_t put = write(in[1], bytes.data() + at, size);
                            if (put <= 0) {
                                break;
                            }
                            at += static_cast<std::size_t>(put);
                        }
                        close(in[1]);
                    });
                    TempDir dir;
                    std::string got;
                    int status = -1;
                    if (out == Out::pipe) {
                        int o[2];
                        open_pipe(o);
                        std::thread reader([&] { got = read_to_end(o[0]); });
                        status = launch(Launch({"dropline", number}, in[0], o[1], 2));
                        close(o[1]);
                        reader.join();
                        close(o[0]);
                    } else {
                        const std::string path = dir.write("out", "");
                        const int fd =
                            open(path.c_str(),
                                 O_WRONLY | O_CLOEXEC | (out == Out::appended ? O_APPEND : 0));
                        status = launch(Launch({"dropline", number}, in[0], fd, 2));
                        close(fd);
                        got = read_file(path);
                    }
                    close(in[0]);
                    writer.join();
                    EXPECT_EQ(status, 0) << where;
                    EXPECT_TRUE(same_bytes(got, drop_line_model(input.input, std::stoll(number))))
                        << where;
                }
            }
        }
    }
}

// The two options: each answers on standard output with status 0 and reads nothing.
TEST(EndToEnd, HelpAndVersion) {
    const struct {
        const char* option;
        std::string first_line;
    } cases[] = {
        {"--help", "Usage: dropline {line_number}"},
        {"--version", std::string("dropline ") + DROPLINE_VERSION},
    };
    for (const auto& c : cases) {
        const Outcome outcome =
            run_program({"dropline", c.option}, "never read\n", Input::pipe, Output::pipe);
        std::string first = outcome.out.substr(0, outcome.out.find('\n'));
        if (!first.empty() && first.back() == '\r') {
            first.pop_back();  // text mode
        }
        EXPECT_EQ(outcome.status, 0) << c.option;
        EXPECT_EQ(first, c.first_line) << c.option;
        EXPECT_EQ(outcome.err, "") << c.option;
        EXPECT_EQ(outcome.out.find("never read"), std::string::npos) << c.option;
    }
    // The help points to the documentation that the platform has: no man page on Windows.
    const Outcome help = run_program({"dropline", "--help"}, "", Input::pipe, Output::pipe);
    const std::string pointer =
        testing_windows_build()
            ? "Full documentation: dropline.txt and README.md, beside dropline.exe\r\n"
            : "Full documentation: man dropline\n";
    ASSERT_GE(help.out.size(), pointer.size());
    EXPECT_EQ(help.out.substr(help.out.size() - pointer.size()), pointer);
}

// What the help promises a reader who sees nothing else: it fits a terminal of 80 columns, and
// it warns where users trip, each in words of its own.
TEST(EndToEnd, HelpFitsEightyColumnsAndWarnsWhereUsersTrip) {
    const Outcome help = run_program({"dropline", "--help"}, "", Input::pipe, Output::pipe);
    std::string text = help.out;
    std::erase(text, '\r');  // text mode
    std::size_t start = 0;
    int line_count = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the help ends without a newline";
        EXPECT_LE(end - start, 80U)
            << "line " << line_count + 1 << ": " << text.substr(start, end - start);
        start = end + 1;
        ++line_count;
    }
    const struct {
        const char* promise;
        const char* words;
    } cases[] = {
        {"the usage line as the program prints it", "\"dropline {line_number}\""},
        {"an example", "dropline 1 <data.csv >body.csv"},
        {"standard input only", "Input comes from standard input only."},
        {"what a file name does", "as in \"dropline 1 data.csv\", dropline reads nothing"},
        {"a typo reads as 0", "it is 0, and the input is copied unchanged"},
        {"the typos users make", "as in l, -l, -, -- or -h"},
        {"never the input file as output", "(dropline 1 <f >f)"},
        {"another file, then renamed", "another file, then rename it."},
        {"the memory message named", "(\"  X_X\")"},
    };
    // The words are looked for across line breaks, so the help can be wrapped anew.
    std::string flowing = text;
    std::replace(flowing.begin(), flowing.end(), '\n', ' ');
    for (const auto& c : cases) {
        EXPECT_NE(flowing.find(c.words), std::string::npos) << c.promise;
    }
    // The edit in place is for the POSIX program: the Windows one refuses it.
    EXPECT_EQ(flowing.find("Edit f in place with dropline 1 <f 1<>f") != std::string::npos,
              !testing_windows_build());
}

// Cases that only a text-mode build has, with their exact output.
TEST(Windows, TextModeCases) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    // Its CR is the last byte of a 128 KiB read block counted from its own start.
    const std::string block_line = std::string(131071, 'x') + "\r\n";
    const struct {
        const char* name;
        std::string number;
        std::string input;
        std::string out;
        Input in;
    } cases[] = {
        {"lone CR stays", "1", "a\rb\nc\n", "c\r\n", Input::pipe},
        {"lone CR in the last line", "-1", "a\rb\nc", "a\rb\r\n", Input::pipe},
        {"an LF two bytes after a lone CR in a 16-byte block", "0", "0123456789abc\rd\n",
         "0123456789abc\rd\r\n", Input::pipe},
        {"CR CR LF keeps one CR", "2", "a\r\r\nb\n", "a\r\r\n", Input::pipe},
        {"CR LF split across two reads", "1", "a\r\nb\r\n", "b\r\n", Input::trickle},
        {"CR at the end of the input", "1", "a\nb\r", "b\r", Input::trickle},
        {"NUL is content", "2", std::string("a\0\r\nb\r\n", 7), std::string("a\0\r\n", 4),
         Input::pipe},
        {"0x1A inside a kept line", "2",
         "a\x1a"
         "b\r\nc\r\n",
         "a\x1a"
         "b\r\n",
         Input::file},
        {"0x1A inside the target line", "2", "a\r\n\x1a\r\nc\r\n", "a\r\nc\r\n", Input::file},
        {"0x1A inside the target, backward", "-2", "a\r\n\x1a\r\nc\r\n", "a\r\nc\r\n", Input::pipe},
        // A regular file is scanned in its raw bytes and its parts are folded on their way out.
        {"CR LF file, first line", "1", "a\r\nb\r\n", "b\r\n", Input::file},
        {"CR LF file, last line", "-1", "a\r\nb\r\n", "a\r\n", Input::file},
        {"CR LF file, last line unterminated", "-1", "a\r\nb", "a\r\n", Input::file},
        {"CR LF file, keeps an unterminated last line", "1", "a\r\nb", "b", Input::file},
        {"CR LF file, keeps a CR that ends the input", "-2", "a\r\nb\r", "b\r", Input::file},
        {"CR ends a read block and LF starts the next, forward", "2", block_line + "b\r\n",
         block_line, Input::file},
        {"CR ends a read block and LF starts the next, backward", "-1", block_line + "b\r\n",
         block_line, Input::file},
        {"CR ends a block of the part after the target", "1", "a\r\n" + block_line, block_line,
         Input::file},
        {"CR ends a block of the part after the target, backward", "-2", "a\r\n" + block_line,
         block_line, Input::file},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run_program({"dropline", c.number}, c.input, c.in, Output::file);
        EXPECT_TRUE(same_bytes(outcome.out, c.out)) << c.name;
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.err, "") << c.name;
    }
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"dropline"}, std::vector<std::string>{"dropline", "1", "2"}}) {
        expect_windows_usage(run_program(argv, "x\n", Input::pipe, Output::file), "usage");
    }
}

// Peak memory in kilobytes of one run with its input from `in_fd`, as /usr/bin/time reports it.
long peak_kilobytes(const std::string& number, int in_fd, const TempDir& dir) {
    std::vector<std::string> wrapper = {"/usr/bin/time", "-f", "%M", "-o", dir.path("peak")};
    for (const std::string& word : wrapper_from_environment()) {
        wrapper.push_back(word);
    }
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Launch options({"dropline", number}, in_fd, out, 2);
    options.wrapper = wrapper;
    EXPECT_EQ(launch(options), 0) << number;
    close(out);
    return std::stol(read_file(dir.path("peak")));
}

// Counting from the end of a regular file seeks: its memory is one block, as with no input at
// all, where reading the file as a stream would hold the last 100000 lines (32 MB of them).
TEST(Windows, CountingFromTheEndOfAFileHoldsOneBlock) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    TempDir dir;
    const std::string input = make_lines({.count = 200000,
                                          .word = "",
                                          .numbered = false,
                                          .fill = [](int) { return 'r'; },
                                          .width = 319});
    const int file = open(dir.write("in", input).c_str(), O_RDONLY | O_CLOEXEC);
    const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const long baseline = peak_kilobytes("-100000", empty, dir);
    const long seeking = peak_kilobytes("-100000", file, dir);
    close(file);
    close(empty);
    EXPECT_LT(seeking, baseline + 8192) << "no input: " << baseline << " KB";
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEnd,
                         ::testing::Values(Mode{Input::file, Output::file, "file to file"},
                                           Mode{Input::file, Output::pipe, "file to pipe"},
                                           Mode{Input::file_at_offset, Output::file,
                                                "file read from an offset"},
                                           Mode{Input::pipe, Output::pipe, "pipe to pipe"},
                                           Mode{Input::pipe, Output::file, "pipe to file"}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.name;
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace dropline::testing
