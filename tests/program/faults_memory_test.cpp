// The real binary at the limits of its memory and of its counts: endless input in constant memory,
// a window that cannot grow, the window at exactly its limit and rolled out before it gives up,
// and line numbers past the 32-bit range.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "fault_cases.hpp"
#include "process.hpp"

namespace dropline::testing {
namespace {

// Bytes of memory the system says are available, or 0 where it does not say.
std::uint64_t available_memory() {
    std::istringstream lines(read_file("/proc/meminfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kilobytes = 0;
        if (fields >> name >> kilobytes && name == "MemAvailable:") {
            return kilobytes * 1024;
        }
    }
    return 0;
}

// Input of `before` empty lines, "X", and `after` empty lines, written into `fd`.
void write_marked_lines(int fd, std::uint64_t before, std::uint64_t after) {
    const std::string newlines(1 << 20, '\n');
    auto put = [fd](const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd, data, size);
            if (n <= 0) {
                return;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    };
    for (const std::uint64_t count : {before, after}) {
        for (std::uint64_t left = count; left > 0;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, newlines.size()));
            put(newlines.data(), n);
            left -= n;
        }
        if (count == before) {
            put("X\n", 2);
        }
    }
}

// Writes a line of `length` bytes of one letter, 1 MiB at a time: the test process holds no line
// of the window's size, which a 32-bit address space has no room for beside the program's.
void write_letter_line(int fd, std::size_t length, char letter) {
    const std::string block(std::size_t{1} << 20, letter);
    for (std::size_t left = length - 1; left > 0;) {
        if (left >= block.size()) {
            write_all_to(fd, block);
            left -= block.size();
        } else {
            write_all_to(fd, block.substr(0, left));
            left = 0;
        }
    }
    write_all_to(fd, "\n");
}

TEST(Faults, EndlessInputStreamsInConstantMemory) {
    if (kSanitized) {
        GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
    }
    if (const char* reason = no_address_space_limit()) {
        GTEST_SKIP() << reason;
    }
    for (const std::string number : {"0", "5"}) {
        TempDir dir;
        const int zero = open_or_throw("/dev/zero", O_RDONLY);
        const int null = open_or_throw("/dev/null", O_WRONLY);
        Launch options({"dropline", number}, zero, null, -1);
        options.shell_prefix = address_space_limit(65536);
        options.wrapper = {"timeout", "2"};
        const Result result = run_fds(dir, options);
        close(zero);
        close(null);
        EXPECT_EQ(result.status, 124) << number << ": it must still be running when stopped";
        EXPECT_EQ(result.err, "") << number;
    }
}

TEST(Faults, WindowThatCannotGrowPrintsTheMemoryMessage) {
    if (kSanitized) {
        GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
    }
    struct Limit {
        const char* name;
        std::string prefix;
    };
    std::vector<Limit> limits = {{"at the window's capacity limit", ""}};
    if (no_address_space_limit() == nullptr) {
        limits.push_back({"under an address space limit", address_space_limit(200000)});
    }
    for (const auto& limit : limits) {
        TempDir dir;
        const int zero = open_or_throw("/dev/zero", O_RDONLY);
        const int out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
        Launch options({"dropline", "-1"}, zero, out, -1);
        options.shell_prefix = limit.prefix;
        options.timeout_seconds = 60;
        const Result result = run_fds(dir, options);
        close(zero);
        close(out);
        EXPECT_EQ(result.status, 1) << limit.name;
        EXPECT_EQ(result.err, "  X_X\n") << limit.name;
        EXPECT_EQ(read_file(dir.path("out")), "") << limit.name;
    }
}

// The window's limit at its stated value, with the default sizes: one line of 2147479552 bytes
// is held and dropped, one of a byte more is too long. The line comes through a pipe, so that
// none of it lands on disk.
TEST(Faults, TheWindowHoldsExactlyUpToItsLimit) {
    if (kTiny || kSanitized) {
        GTEST_SKIP() << "for the default buffer sizes, without sanitizers";
    }
    if (available_memory() < (std::uint64_t{3} << 30)) {
        GTEST_SKIP() << "needs 3 GiB of available memory";
    }
    const std::uint64_t limit = 2147479552;
    const struct {
        std::uint64_t length;
        int status;
        const char* err;
    } rows[] = {
        {limit, 0, ""},
        {limit + 1, 1, "  X_X\n"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        Pipe input;
        Pipe output;
        std::thread feeder([&] {
            const std::string chunk(1 << 20, 'x');
            for (std::uint64_t left = row.length; left > 0;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
                const ssize_t written = write(input.write_end, chunk.data(), n);
                if (written <= 0) {
                    break;
                }
                left -= static_cast<std::uint64_t>(written);
            }
            input.close_write();
        });
        std::uint64_t bytes = 0;
        std::thread counter([&] {
            std::vector<char> buffer(1 << 16);
            ssize_t n = 0;
            while ((n = read(output.read_end, buffer.data(), buffer.size())) > 0) {
                bytes += static_cast<std::uint64_t>(n);
            }
        });
        Launch options({"dropline", "-1"}, input.read_end, output.write_end, -1);
        options.timeout_seconds = 120;
        const Result result = run_fds(dir, options);
        input.close_read();
        output.close_write();
        feeder.join();
        counter.join();
        EXPECT_EQ(result.status, row.status) << row.length;
        EXPECT_EQ(result.err, row.err) << row.length;
        EXPECT_EQ(bytes, 0U) << row.length;
    }
}

TEST(Faults, LineNumbersPastTheThirtyTwoBitRange) {
    if (kTiny || kSanitized) {
        GTEST_SKIP() << "two gigabytes are too slow with tiny buffers";
    }
    // The backward case needs its input as a file of 2 GiB.
    const std::filesystem::space_info space =
        std::filesystem::space(std::filesystem::temp_directory_path());
    if (space.available < (std::uintmax_t{3} << 30)) {
        GTEST_SKIP() << "needs 3 GiB free in " << std::filesystem::temp_directory_path();
    }
    const std::uint64_t target = (std::uint64_t{1} << 31) + 2;
    const struct {
        std::string number;
        std::uint64_t before;
        std::uint64_t after;
    } cases[] = {
        {std::to_string(target), target - 1, 3},
        {std::to_string(-static_cast<long long>(target)), 3, target - 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Counting from the end needs the file: a pipe would need a window of 2^31 lines.
        const bool backward = c.number[0] == '-';
        Pipe input;
        int in = input.read_end;
        std::thread feeder;
        if (backward) {
            const int file = open_or_throw(dir.path("in"), O_WRONLY | O_CREAT | O_TRUNC);
            write_marked_lines(file, c.before, c.after);
            close(file);
            in = open_or_throw(dir.path("in"), O_RDONLY);
            input.close_write();
        } else {
            feeder = std::thread([&] {
                write_marked_lines(input.write_end, c.before, c.after);
                input.close_write();
            });
        }
        Pipe output;
        std::uint64_t bytes = 0;
        std::uint64_t marks = 0;
        std::thread counter([&] {
            std::vector<char> buffer(1 << 20);
            ssize_t n = 0;
            while ((n = read(output.read_end, buffer.data(), buffer.size())) > 0) {
                bytes += static_cast<std::uint64_t>(n);
                for (ssize_t i = 0; i < n; ++i) {
                    marks += buffer[static_cast<std::size_t>(i)] == 'X' ? 1U : 0U;
                }
            }
        });
        Launch options({"dropline", c.number}, in, output.write_end, -1);
        options.timeout_seconds = 300;
        const Result result = run_fds(dir, options);
        output.close_write();
        counter.join();
        if (feeder.joinable()) {
            feeder.join();
        }
        if (backward) {
            close(in);
        }
        EXPECT_EQ(result.status, 0) << c.number;
        EXPECT_EQ(result.err, "") << c.number;
        EXPECT_EQ(marks, 0U) << c.number << ": the marked line must be the one dropped";
        EXPECT_EQ(bytes, c.before + c.after) << c.number;
    }
}

// Three long lines with -2 through a pipe: the two that must be held fit the window once the
// first is rolled out of it, at the window's capacity limit and under a memory limit alike.
TEST(Faults, TheWindowRollsOutDiscardedBytesBeforeItGivesUp) {
    struct Limit {
        const char* name;
        std::string prefix;
        std::size_t line_length;
    };
    std::vector<Limit> limits = {
        // 35% of the window's limit each: two fit, three do not.
        {"at the window's capacity limit", "", kTiny ? 367001 : 751619276},
    };
    if (!kSanitized && !kTiny && no_address_space_limit() == nullptr) {
        limits.push_back({"under an address space limit", address_space_limit(450000), 100 << 20});
    }
    for (const auto& limit : limits) {
        TempDir dir;
        Pipe input;
        Pipe output;
        std::thread feeder([&] {
            for (const char letter : {'a', 'b', 'c'}) {
                write_letter_line(input.write_end, limit.line_length, letter);
            }
            input.close_write();
        });
        std::uint64_t bytes = 0;
        std::uint64_t unexpected = 0;
        std::thread counter([&] {
            std::vector<char> buffer(1 << 20);
            ssize_t n = 0;
            while ((n = read(output.read_end, buffer.data(), buffer.size())) > 0) {
                // A run of one expected byte at a time: the letters of a line, or its newline.
                for (auto at = buffer.begin(), end = at + n; at != end;) {
                    const std::uint64_t column = bytes % limit.line_length;
                    const bool newline = column == limit.line_length - 1;
                    const char expected = newline ? '\n' : (bytes < limit.line_length ? 'a' : 'c');
                    const auto run =
                        std::min<std::uint64_t>(static_cast<std::uint64_t>(end - at),
                                                newline ? 1 : limit.line_length - 1 - column);
                    const auto to = at + static_cast<std::ptrdiff_t>(run);
                    unexpected += run - static_cast<std::uint64_t>(std::count(at, to, expected));
                    bytes += run;
                    at = to;
                }
            }
        });
        Launch options({"dropline", "-2"}, input.read_end, output.write_end, -1);
        options.shell_prefix = limit.prefix;
        options.timeout_seconds = 120;
        const Result result = run_fds(dir, options);
        input.close_read();
        output.close_write();
        feeder.join();
        counter.join();
        EXPECT_EQ(result.status, 0) << limit.name;
        EXPECT_EQ(result.err, "") << limit.name;
        EXPECT_EQ(bytes, 2 * limit.line_length) << limit.name;
        EXPECT_EQ(unexpected, 0U) << limit.name;
    }
}

}  // namespace
}  // namespace dropline::testing
