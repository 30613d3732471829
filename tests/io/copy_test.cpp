// The copy engine of io/copy over the in-memory system: the plain loop through short, interrupted
// and blocked transfers, an extent of a file, the zero-copy call and its fallback, failures, and a
// file that ends early.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "core/buffer_sizes.hpp"
#include "fake_streams.hpp"
#include "fake_system.hpp"
#include "io/copy.hpp"
#include "lines.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::fake_streams;
using testing::FakeSystem;
using testing::same_bytes;
using testing::ScratchBlock;

std::string numbered(int lines) {
    return testing::make_lines({.count = lines, .first = 1});
}

// The rest of the input, from a pipe or a file, whatever each read and write does.
TEST(Copy, TheRestOfTheInputThroughThePlainLoop) {
    const struct {
        const char* name;
        std::size_t read_limit;
        std::size_t write_limit;
        int error;  // on every third call of read, pread and write
    } rows[] = {
        {"plain", 0, 0, 0},
        {"short transfers", 5, 3, 0},
        {"interrupted", 0, 0, EINTR},
        {"would block", 7, 11, EAGAIN},
    };
    for (const auto& row : rows) {
        for (const FileKind kind : {FileKind::pipe, FileKind::regular}) {
            FakeSystem sys;
            sys.input = numbered(200);
            sys.input_kind = kind;
            sys.read_limit = row.read_limit;
            sys.write_limit = row.write_limit;
            const int error = row.error;
            sys.inject = [error](const char*, int count) { return count % 3 == 0 ? error : 0; };
            const ScratchBlock scratch(64, 16);
            EXPECT_FALSE(copy_extent(fake_streams(sys), {}, scratch.block(), 1024)) << row.name;
            EXPECT_TRUE(same_bytes(sys.out, sys.input)) << row.name;
            EXPECT_EQ(sys.waits > 0, error == EAGAIN) << row.name;
            EXPECT_EQ(sys.zero_copy_names, kind == FileKind::pipe ? "splice " : "") << row.name;
        }
    }
}

// An extent at an offset of a file copies those bytes alone and leaves the file's offset; one
// whose length runs past the end is a truncated file, after what there was is written.
TEST(Copy, AnExtentOfAFileAndOneThatRunsPastItsEnd) {
    const std::string input = numbered(50);
    const struct {
        std::int64_t offset;
        std::uint64_t length;
        bool truncated;
    } rows[] = {{0, 0, false},   {0, 10, false},   {7, 100, false},
                {100, 1, false}, {300, 200, true}, {0, 1000, true}};
    for (const auto& row : rows) {
        FakeSystem sys;
        sys.input = input;
        sys.input_kind = FileKind::regular;
        sys.read_limit = 9;
        const ScratchBlock scratch(32, 8);
        const Failure failure =
            copy_extent(fake_streams(sys), {row.offset, row.length}, scratch.block(), 1024);
        EXPECT_EQ(failure.kind, row.truncated ? Failure::Kind::truncated : Failure::Kind::none)
            << row.offset << "+" << row.length;
        EXPECT_EQ(sys.out, input.substr(static_cast<std::size_t>(row.offset),
                                        static_cast<std::size_t>(row.length)))
            << row.offset << "+" << row.length;
        EXPECT_EQ(sys.position, 0U) << row.offset << "+" << row.length;
    }
}

// Where the zero-copy call works it moves the bytes; where it stops part-way, moves nothing at
// first or is refused after a while, the plain loop carries on from where it stopped.
TEST(Copy, TheZeroCopyCallAndItsFallback) {
    const struct {
        const char* name;
        int empty_calls;   // zero-copy calls that move nothing
        int refused_from;  // the zero-copy call that is refused first, and all after it; 0: none
        bool zero_copied;  // the zero-copy call moves a part
        bool plain_reads;  // the plain loop reads a part
    } rows[] = {
        {"works", 0, 0, true, false},
        {"moves nothing first", 1, 0, false, true},
        {"refused after two calls", 0, 3, true, true},
    };
    for (const auto& row : rows) {
        for (const FileKind out : {FileKind::regular, FileKind::pipe}) {
            FakeSystem sys;
            sys.input = numbered(300);
            sys.input_kind = FileKind::pipe;
            sys.output_kind = out;
            sys.zero_copy_works = true;
            sys.zero_copy_limit = 100;
            sys.zero_copy_empty = row.empty_calls;
            const int refused_from = row.refused_from;
            sys.inject = [refused_from](const char* call, int count) {
                return std::string(call) == "splice" && refused_from != 0 && count >= refused_from
                           ? EINVAL
                           : 0;
            };
            const ScratchBlock scratch(64, 16);
            EXPECT_FALSE(copy_extent(fake_streams(sys), {}, scratch.block(), 1024)) << row.name;
            EXPECT_TRUE(same_bytes(sys.out, sys.input)) << row.name;
            EXPECT_EQ(sys.zero_copied > 0, row.zero_copied) << row.name;
            EXPECT_EQ(sys.bytes_read_by_read > 0, row.plain_reads) << row.name;
        }
    }
}

// From a file into a file, copy_file_range serves only where the two offsets agree within
// kCopyRangeAlignment; an extent of a known length stops where it ends.
TEST(Copy, CopyFileRangeOnlyWhereTheOffsetsAgree) {
    const auto alignment = static_cast<std::int64_t>(kCopyRangeAlignment);
    const std::string input = std::string(static_cast<std::size_t>(alignment) * 2, 'x') + "end\n";
    for (const std::int64_t offset : {alignment, std::int64_t{0}, std::int64_t{1}, alignment - 1}) {
        FakeSystem sys;
        sys.input = input;
        sys.input_kind = FileKind::regular;
        sys.output_kind = FileKind::regular;
        sys.zero_copy_works = true;
        const ScratchBlock scratch(4096, 64);
        const auto length = static_cast<std::uint64_t>(alignment) + 2;
        EXPECT_FALSE(copy_extent(fake_streams(sys), {offset, length}, scratch.block(), 4096))
            << offset;
        EXPECT_EQ(sys.out, input.substr(static_cast<std::size_t>(offset), length)) << offset;
        EXPECT_EQ(sys.zero_copy_calls > 0, offset % alignment == 0) << offset;
    }
}

// A failed read or write is that stream's failure, with what came before it written.
TEST(Copy, AFailedReadOrWriteIsThatStreamsFailure) {
    for (const char* call : {"read", "write"}) {
        FakeSystem sys;
        sys.input = numbered(100);
        sys.read_limit = 10;
        const std::string failing = call;
        sys.inject = [failing](const char* made, int count) {
            return made == failing && count == 4 ? EIO : 0;
        };
        const ScratchBlock scratch(64, 16);
        const Failure failure = copy_extent(fake_streams(sys), {}, scratch.block(), 1024);
        EXPECT_EQ(failure.kind, failing == "read" ? Failure::Kind::reading : Failure::Kind::writing)
            << call;
        EXPECT_EQ(failure.error, EIO) << call;
        EXPECT_EQ(sys.out, sys.input.substr(0, 30)) << call;
    }
}

// A regular file read to its end that is now shorter than it was at the start was cut short
// while it was read; a pipe has no size to hold it to.
TEST(Copy, AFileThatShrankWhileItWasReadIsTruncated) {
    for (const FileKind kind : {FileKind::regular, FileKind::pipe}) {
        FakeSystem sys;
        sys.input = numbered(100);
        sys.input_kind = kind;
        sys.read_limit = 10;
        sys.inject = [&sys](const char* call, int count) {
            if (std::string(call) == "write" && count == 2) {
                sys.input.resize(50);
            }
            return 0;
        };
        const Streams streams = fake_streams(sys);
        const ScratchBlock scratch(64, 16);
        const Failure failure = copy_extent(streams, {}, scratch.block(), 1024);
        EXPECT_EQ(failure.kind,
                  kind == FileKind::regular ? Failure::Kind::truncated : Failure::Kind::none);
        EXPECT_EQ(sys.out, sys.input);
        EXPECT_EQ(check_not_shrunk(streams).kind, failure.kind);
    }
}

}  // namespace
}  // namespace dropline
