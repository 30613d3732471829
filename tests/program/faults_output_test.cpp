// The real binary into outputs that fail: a full device, a closed descriptor, a standard error
// that fails as well, and a reader that goes away, with SIGPIPE at its default or ignored and
// with a window held in pipes; and the Windows program's broken pipe and missing standard output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "fault_cases.hpp"
#include "lines.hpp"
#include "messages.hpp"
#include "process.hpp"

namespace dropline::testing {
namespace {

// Writes `chunk` into a descriptor over and over until the reader goes away or `stop` is set.
class EndlessWriter {
  public:
    EndlessWriter(int fd, std::string chunk)
        : thread_([this, fd, chunk = std::move(chunk)] {
              while (!stop_) {
                  if (write(fd, chunk.data(), chunk.size()) < 0) {
                      break;
                  }
              }
          }) {}
    ~EndlessWriter() {
        stop_ = true;
        thread_.join();
    }
    EndlessWriter(const EndlessWriter&) = delete;
    EndlessWriter& operator=(const EndlessWriter&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The reader takes ten bytes and leaves; the input is far larger than any pipe buffer.
Result reader_goes_away(const std::string& number, bool from_file, bool ignore_sigpipe) {
    TempDir dir;
    Pipe output;
    Pipe input;
    std::string big = numbered_lines(2000000);
    int in = input.read_end;
    if (from_file) {
        in = open_or_throw(dir.write("in", big), O_RDONLY);
    }
    std::thread feeder;
    if (!from_file) {
        feeder = std::thread([&] {
            for (std::size_t done = 0; done < big.size();) {
                const ssize_t n = write(input.write_end, big.data() + done, big.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            input.close_write();
        });
    }
    std::thread reader([&] {
        char ten[10];
        std::size_t got = 0;
        while (got < sizeof ten) {
            const ssize_t n = read(output.read_end, ten + got, sizeof ten - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        output.close_read();
    });
    Launch options({"dropline", number}, in, output.write_end, -1);
    options.ignore_sigpipe = ignore_sigpipe;
    options.timeout_seconds = 30;
    const Result result = run_fds(dir, options);
    output.close_write();
    input.close_read();
    reader.join();
    if (feeder.joinable()) {
        feeder.join();
    }
    if (from_file) {
        close(in);
    }
    return result;
}

TEST(Faults, FullOutputIsReportedForSmallAndLargeOutput) {
    for (const auto& number : kBothDirections) {
        for (const int lines : {3, 200000}) {
            TempDir dir;
            const int in = open_or_throw(dir.write("in", numbered_lines(lines)), O_RDONLY);
            const int full = open_or_throw("/dev/full", O_WRONLY);
            const Result result = run_fds(dir, Launch({"dropline", number}, in, full, -1));
            close(in);
            close(full);
            EXPECT_EQ(result.status, 1) << number << " " << lines;
            EXPECT_EQ(result.err, write_error(ENOSPC)) << number;
        }
    }
}

TEST(Faults, FullOutputEndsARunOnEndlessInput) {
    for (const auto& number : kBothDirections) {
        TempDir dir;
        Pipe input;
        const int full = open_or_throw("/dev/full", O_WRONLY);
        Result result{};
        {
            EndlessWriter writer(input.write_end, std::string(4000, 'y') + "\n");
            result = run_fds(dir, Launch({"dropline", number}, input.read_end, full, -1));
            input.close_read();
        }
        close(full);
        EXPECT_EQ(result.status, 1) << number;
        EXPECT_EQ(result.err, write_error(ENOSPC)) << number;
    }
}

TEST(Faults, ClosedOutputIsReported) {
    for (const auto& number : kBothDirections) {
        for (const std::string input : {"", "a\nb\nc\n"}) {
            TempDir dir;
            const int in = open_or_throw(dir.write("in", input), O_RDONLY);
            const Result result = run_fds(dir, Launch({"dropline", number}, in, -1, -1));
            close(in);
            EXPECT_EQ(result.status, 1) << number;
            EXPECT_EQ(result.err, write_error(EBADF)) << number;
        }
    }
}

TEST(Faults, FailingOutputWithFullErrorStillFails) {
    for (const auto& number : kBothDirections) {
        TempDir dir;
        const int in = open_or_throw(dir.write("in", "a\nb\nc\n"), O_RDONLY);
        const int full = open_or_throw("/dev/full", O_WRONLY);
        const int status = launch(Launch({"dropline", number}, in, full, full));
        close(in);
        close(full);
        EXPECT_EQ(status, 1) << number;
    }
}

TEST(Faults, ReaderThatGoesAwayEndsTheRun) {
    for (const auto& number : kBothDirections) {
        for (const bool from_file : {true, false}) {
            const std::string where = number + (from_file ? " from a file" : " from a pipe");
            const Result silent = reader_goes_away(number, from_file, false);
            EXPECT_EQ(silent.status, 128 + SIGPIPE) << where;
            EXPECT_EQ(silent.err, "") << where;
            const Result reported = reader_goes_away(number, from_file, true);
            EXPECT_EQ(reported.status, 1) << where;
            EXPECT_EQ(reported.err, write_error(EPIPE)) << where;
        }
    }
}

// The same with a window held in pipes: what goes out of those pipes by splice meets the
// reader's going away as a write does.
TEST(Faults, AReaderThatGoesAwayEndsARunThatHoldsItsWindowInPipes) {
    const Result silent = reader_goes_away(kHeldInPipes, false, false);
    EXPECT_EQ(silent.status, 128 + SIGPIPE);
    EXPECT_EQ(silent.err, "");
    const Result reported = reader_goes_away(kHeldInPipes, false, true);
    EXPECT_EQ(reported.status, 1);
    EXPECT_EQ(reported.err, write_error(EPIPE));
}

// Windows has no SIGPIPE: a reader that goes away fails the write, with the system's own error
// codes for it taken as EPIPE, and the run ends as a Linux run with SIGPIPE ignored does. The
// Windows C runtime words EPIPE as the C libraries of Linux do.
TEST(Windows, AReaderThatGoesAwayIsABrokenPipe) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    for (const auto& number : kBothDirections) {
        for (const bool from_file : {true, false}) {
            const std::string where = number + (from_file ? " from a file" : " from a pipe");
            const Result result = reader_goes_away(number, from_file, false);
            EXPECT_EQ(result.status, 1) << where;
            EXPECT_EQ(result.err, write_error(EPIPE, "\r\n")) << where;
        }
    }
}

// A program started without a standard output (its handle NULL or INVALID_HANDLE_VALUE) fails
// as a Linux run with standard output closed does, whether or not there is anything to write.
TEST(Windows, AMissingStandardOutputFailsWithNothingToWriteToo) {
    if (!testing_windows_build()) {
        GTEST_SKIP() << "for a Windows build under Wine (DROPLINE_TEST_BINARY=...dropline.exe)";
    }
    const std::string message = write_error(EBADF, "\r\n");
    for (const std::string mode : {"null-output", "invalid-output"}) {
        for (const std::string input : {"", "a\nb\n"}) {
            for (const std::string number : {"0", "1", "-1", "5"}) {
                const std::string where =
                    mode + ", " + std::to_string(input.size()) + " bytes in, N=" + number;
                TempDir dir;
                const int in = open_or_throw(dir.write("in", input), O_RDONLY);
                const int out = open_or_throw("/dev/null", O_WRONLY);
                Launch options({"dropline", number}, in, out, -1);
                options.wrapper = wrapper_from_environment();
                options.wrapper.push_back(handle_launcher());
                options.wrapper.push_back(mode);
                const Result result = run_fds(dir, options);
                close(in);
                close(out);
                EXPECT_EQ(result.status, 1) << where;
                EXPECT_EQ(result.err, message) << where;
            }
        }
    }
}

}  // namespace
}  // namespace dropline::testing
