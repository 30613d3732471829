// The read and write loops of io/block_io over the in-memory system: short transfers, EINTR,
// EAGAIN with a wait for readiness, failures and the end of the input.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "fake_streams.hpp"
#include "fake_system.hpp"
#include "io/block_io.hpp"

namespace dropline {
namespace {

using testing::fake_streams;
using testing::FakeSystem;

const std::string kInput = "one\ntwo\nthree\nfour\nfive\n";

// What one row does to the calls: each read or write takes at most `limit` bytes (0: all), and
// the first `failing` calls of `call` fail with `error`.
struct Awkward {
    const char* name;
    std::size_t limit;
    int error;
    int failing;
    bool waits;  // EAGAIN: the loop waits for readiness before it tries again
};

const Awkward kAwkward[] = {
    {"plain", 0, 0, 0, false},
    {"short transfers", 3, 0, 0, false},
    {"interrupted", 0, EINTR, 2, false},
    {"would block", 5, EAGAIN, 2, true},
};

void inject(FakeSystem& sys, const char* call, const Awkward& row) {
    const int error = row.error;
    const int failing = row.failing;
    const std::string name = call;
    sys.inject = [error, failing, name](const char* made, int count) {
        return made == name && count <= failing ? error : 0;
    };
}

// A read brings what is there, after any number of retries; a short read is not the end.
TEST(BlockIo, ReadSomeRetriesAndEndsOnlyAtTheEnd) {
    for (const Awkward& row : kAwkward) {
        FakeSystem sys;
        sys.input = kInput;
        sys.read_limit = row.limit;
        inject(sys, "read", row);
        const Streams streams = fake_streams(sys);
        std::vector<char> buffer(8);
        std::string got;
        for (int reads = 0; reads < 100; ++reads) {
            const ReadResult read = read_some(sys, streams.in, buffer);
            ASSERT_FALSE(read.failure) << row.name;
            ASSERT_LE(read.count, row.limit == 0 ? buffer.size() : row.limit) << row.name;
            if (read.count == 0) {
                break;
            }
            got.append(buffer.data(), read.count);
        }
        EXPECT_EQ(got, kInput) << row.name;
        EXPECT_EQ(sys.waits > 0, row.waits) << row.name;
        // Once ended, the input stays ended.
        EXPECT_EQ(read_some(sys, streams.in, buffer).count, 0U) << row.name;
    }
}

// A failed read is the reading stream's failure, with its errno, and nothing is retried.
TEST(BlockIo, AFailedReadIsAReadingFailure) {
    for (const int error : {EIO, EBADF, EISDIR}) {
        FakeSystem sys;
        sys.input = kInput;
        int calls = 0;
        sys.inject = [error, &calls](const char* call, int) {
            calls += std::string(call) == "read" ? 1 : 0;
            return std::string(call) == "read" ? error : 0;
        };
        const Streams streams = fake_streams(sys);
        std::vector<char> buffer(8);
        const ReadResult read = read_some(sys, streams.in, buffer);
        EXPECT_EQ(read.failure.kind, Failure::Kind::reading);
        EXPECT_EQ(read.failure.error, error);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(sys.waits, 0);
    }
}

// A record that does not fit the read's room is a failure, since the rest of it would be lost;
// one that fits is read whole.
TEST(BlockIo, ARecordThatDoesNotFitIsAFailure) {
    FakeSystem sys;
    sys.input = "0123456789abcdef";
    sys.input_kind = FileKind::socket;
    sys.records = true;
    sys.packet = 8;
    const Streams streams = fake_streams(sys);
    ASSERT_TRUE(streams.in.info.takes_whole_records());
    std::vector<char> whole(8);
    const ReadResult first = read_some(sys, streams.in, whole);
    EXPECT_FALSE(first.failure);
    EXPECT_EQ(std::string(whole.data(), first.count), "01234567");
    std::vector<char> small(5);
    const ReadResult cut = read_some(sys, streams.in, small);
    EXPECT_EQ(cut.failure.kind, Failure::Kind::reading);
    EXPECT_EQ(cut.failure.error, EMSGSIZE);
}

// pread_all fills the whole buffer from its offset whatever the calls do, and falls short only
// at the end of the file; it moves no offset of the descriptor.
TEST(BlockIo, PreadAllFillsTheBufferAndFallsShortOnlyAtTheEnd) {
    for (const Awkward& row : kAwkward) {
        FakeSystem sys;
        sys.input = kInput;
        sys.input_kind = FileKind::regular;
        sys.read_limit = row.limit;
        inject(sys, "pread", row);
        std::vector<char> buffer(10);
        const ReadResult inside = pread_all(sys, STDIN_FILENO, buffer, 4);
        ASSERT_FALSE(inside.failure) << row.name;
        EXPECT_EQ(std::string(buffer.data(), inside.count), kInput.substr(4, 10)) << row.name;
        const ReadResult last = pread_all(sys, STDIN_FILENO, buffer, 20);
        ASSERT_FALSE(last.failure) << row.name;
        EXPECT_EQ(std::string(buffer.data(), last.count), kInput.substr(20)) << row.name;
        EXPECT_EQ(pread_all(sys, STDIN_FILENO, buffer, 100).count, 0U) << row.name;
        EXPECT_EQ(sys.position, 0U) << row.name;
        EXPECT_EQ(sys.waits > 0, row.waits) << row.name;
    }
    FakeSystem sys;
    sys.input = kInput;
    sys.input_kind = FileKind::regular;
    sys.inject = [](const char* call, int) { return std::string(call) == "pread" ? EIO : 0; };
    std::vector<char> buffer(10);
    const ReadResult failed = pread_all(sys, STDIN_FILENO, buffer, 0);
    EXPECT_EQ(failed.failure.kind, Failure::Kind::reading);
    EXPECT_EQ(failed.failure.error, EIO);
}

// A direct block is read in whole units from the unit's start before the part wanted; the count
// is of the part wanted alone, and the bytes lie where it asked for them.
TEST(BlockIo, ADirectBlockIsReadInWholeUnits) {
    constexpr std::size_t kUnit = 8;
    FakeSystem sys;
    for (int i = 0; i < 5; ++i) {
        sys.input += "abcdefg" + std::to_string(i);
    }
    sys.input_kind = FileKind::regular;
    sys.direct_unit = kUnit;
    alignas(kUnit) char storage[6 * kUnit] = {};
    const ReadBlock block{storage, 4 * kUnit, kUnit, true};
    for (const std::size_t offset : {0U, 3U, 8U, 13U, 30U, 38U}) {
        const std::size_t length = std::min<std::size_t>(11, sys.input.size() - offset);
        const std::span<char> want = block.bytes.subspan(offset % kUnit, length);
        const ReadResult read =
            pread_all(sys, STDIN_FILENO, block, want, static_cast<std::int64_t>(offset));
        ASSERT_FALSE(read.failure) << offset;
        EXPECT_EQ(std::string(want.data(), read.count), sys.input.substr(offset, length)) << offset;
    }
    // The end of the file inside a unit ends the count there.
    const std::span<char> past = block.bytes.subspan(4, 12);
    EXPECT_EQ(pread_all(sys, STDIN_FILENO, block, past, 36).count, 4U);
}

// write_all writes every byte whatever the writes take, and a failure is the writing stream's.
TEST(BlockIo, WriteAllFinishesShortWritesAndRetries) {
    for (const Awkward& row : kAwkward) {
        FakeSystem sys;
        sys.write_limit = row.limit;
        inject(sys, "write", row);
        EXPECT_FALSE(write_all(sys, STDOUT_FILENO, std::span<const char>(kInput))) << row.name;
        EXPECT_EQ(sys.out, kInput) << row.name;
        EXPECT_EQ(sys.waits > 0, row.waits) << row.name;
    }
}

// A write that fails, or takes nothing at all (which would be repeated for ever), is the
// writing stream's failure; what was written before it stays written.
TEST(BlockIo, AFailedOrEmptyWriteIsAWritingFailure) {
    FakeSystem failing;
    failing.write_limit = 4;
    failing.inject = [](const char* call, int count) {
        return std::string(call) == "write" && count == 3 ? EPIPE : 0;
    };
    const Failure broken = write_all(failing, STDOUT_FILENO, std::span<const char>(kInput));
    EXPECT_EQ(broken.kind, Failure::Kind::writing);
    EXPECT_EQ(broken.error, EPIPE);
    EXPECT_EQ(failing.out, kInput.substr(0, 8));

    FakeSystem stuck;
    stuck.zero_writes = 1;
    const Failure empty = write_all(stuck, STDOUT_FILENO, std::span<const char>(kInput));
    EXPECT_EQ(empty.kind, Failure::Kind::writing);
    EXPECT_EQ(empty.error, EIO);
    EXPECT_EQ(stuck.out, "");
}

}  // namespace
}  // namespace dropline
