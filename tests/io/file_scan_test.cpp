// The scan of io/file_scan back from a file's end over the in-memory system: where each line
// starts and ends whatever the block and the reads, a range that holds too few lines, a file that
// ends before the range, and a failed read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_streams.hpp"
#include "fake_system.hpp"
#include "io/file_scan.hpp"

namespace dropline {
namespace {

using testing::FakeSystem;
using testing::ScratchBlock;

// Where each line of `text` starts and ends, its newline included.
struct Line {
    std::int64_t start;
    std::int64_t end;
};
std::vector<Line> lines_of(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
        start = end;
    }
    return lines;
}

// Every line of every range's end, found from the end through blocks of several sizes and reads
// that stop short or are interrupted: the start and end a forward split gives.
TEST(FileScan, FindsEachLineFromTheEndAsAForwardSplitDoes) {
    const std::string texts[] = {
        "a\nbb\nccc\n", "a\nbb\nccc",
        "\n\n\n",       "one line",
        "x\n",          std::string(40, 'l') + "\nshort\n" + std::string(17, 'm') + "\n\nend",
    };
    for (const std::string& text : texts) {
        const std::vector<Line> lines = lines_of(text);
        for (const std::size_t read_size : {4U, 8U, 64U}) {
            for (const int error : {0, EINTR, EAGAIN}) {
                FakeSystem sys;
                sys.input = text;
                sys.input_kind = FileKind::regular;
                sys.read_limit = 3;
                sys.inject = [error](const char*, int count) { return count % 2 == 0 ? error : 0; };
                const ScratchBlock scratch(read_size, 4);
                const ScannedFile file{sys, STDIN_FILENO, scratch.block()};
                const auto end = static_cast<std::int64_t>(text.size());
                for (std::size_t distance = 1; distance <= lines.size() + 1; ++distance) {
                    const std::string where = ::testing::PrintToString(text) + " block " +
                                              std::to_string(read_size) + " distance " +
                                              std::to_string(distance);
                    const ScanResult result = find_line_from_end(file, 0, end, distance);
                    ASSERT_FALSE(result.failure) << where;
                    EXPECT_FALSE(result.shrank) << where;
                    if (distance > lines.size()) {
                        EXPECT_FALSE(result.found) << where;
                        EXPECT_EQ(result.start, 0) << where;
                        continue;
                    }
                    const Line& line = lines[lines.size() - distance];
                    EXPECT_TRUE(result.found) << where;
                    EXPECT_EQ(result.start, line.start) << where;
                    EXPECT_EQ(result.end, line.end) << where;
                }
            }
        }
    }
}

// The scan reads back no further than the range's start: a line that begins before it is not
// found, and the bytes before it are never read.
TEST(FileScan, ReadsNoFurtherBackThanTheRangesStart) {
    FakeSystem sys;
    sys.input = "first\nsecond\nthird\n";
    sys.input_kind = FileKind::regular;
    const ScratchBlock scratch(4, 4);
    const ScannedFile file{sys, STDIN_FILENO, scratch.block()};
    const ScanResult last = find_line_from_end(file, 6, 19, 1);
    EXPECT_TRUE(last.found);
    EXPECT_EQ(last.start, 13);
    EXPECT_EQ(last.end, 19);
    const ScanResult second = find_line_from_end(file, 6, 19, 2);
    EXPECT_TRUE(second.found);
    EXPECT_EQ(second.start, 6);
    EXPECT_EQ(second.end, 13);
    sys.bytes_read = 0;
    const ScanResult beyond = find_line_from_end(file, 6, 19, 3);
    EXPECT_FALSE(beyond.found);
    EXPECT_EQ(beyond.start, 6);
    EXPECT_EQ(sys.bytes_read, 13U);
}

// A file that ends before the range's end has shrunk: the result says where the short read
// started. A failed read is a reading failure with its errno.
TEST(FileScan, AFileShorterThanItsRangeOrAFailedReadIsReported) {
    FakeSystem sys;
    sys.input = "a\nb\nc\n";
    sys.input_kind = FileKind::regular;
    const ScratchBlock scratch(4, 4);
    const ScannedFile file{sys, STDIN_FILENO, scratch.block()};
    const ScanResult shrunk = find_line_from_end(file, 0, 20, 1);
    EXPECT_FALSE(shrunk.failure);
    EXPECT_FALSE(shrunk.found);
    EXPECT_TRUE(shrunk.shrank);
    EXPECT_EQ(shrunk.start, 16);

    sys.inject = [](const char* call, int) { return std::string(call) == "pread" ? EIO : 0; };
    const ScanResult failed = find_line_from_end(file, 0, 6, 1);
    EXPECT_EQ(failed.failure.kind, Failure::Kind::reading);
    EXPECT_EQ(failed.failure.error, EIO);
    EXPECT_FALSE(failed.found);
}

}  // namespace
}  // namespace dropline
