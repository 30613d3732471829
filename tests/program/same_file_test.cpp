// The same-file rule of program/same_file as one table of pairs of descriptions, row for row as
// the table at the top of same_file.cpp, the ways of naming a file among them; and the shared
// offset test over the in-memory system: kcmp, and the probe where kcmp fails.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

#include "core/crlf_writer.hpp"
#include "fake_streams.hpp"
#include "fake_system.hpp"
#include "io/system_calls.hpp"
#include "program/same_file.hpp"

namespace dropline {
namespace {

using testing::FakeSystem;

// What the program does with two streams: runs a copy, refuses ("input file is output file"),
// reports the failure of the stream whose offset a check could not read or move, or runs an
// edit in place.
enum class Verdict { run, refuse, report_reading, report_writing, edit_in_place };

void PrintTo(Verdict verdict, std::ostream* out) {
    static const char* const names[] = {"run", "refuse", "report reading", "report writing",
                                        "edit in place"};
    *out << names[static_cast<int>(verdict)];
}

struct Outcome {
    Verdict verdict;
    int error = 0;  // of a report
};

// The rule's functions in the order that run() calls them.
Outcome verdict(SystemCalls& sys, const Streams& streams) {
    Failure failure = unknown_offset(streams);
    if (!failure) {
        failure = refuse_writes_into_unread_input(sys, streams);
    }
    switch (failure.kind) {
        case Failure::Kind::none:
            return {edits_in_place(streams) ? Verdict::edit_in_place : Verdict::run};
        case Failure::Kind::input_is_output:
            return {Verdict::refuse};
        case Failure::Kind::reading:
            return {Verdict::report_reading, failure.error};
        case Failure::Kind::writing:
            return {Verdict::report_writing, failure.error};
        default:
            ADD_FAILURE() << "a failure the same-file rule never gives";
            return {Verdict::run};
    }
}

// A descriptor as describe() found it; an offset of -1 with an error is one that could not be
// read.
struct Side {
    FileKind kind;
    std::int64_t size;
    std::int64_t offset;
    std::uint64_t device;
    std::uint64_t inode;
    Lookup lookup;
    bool append = false;
    int offset_error = 0;

    FileInfo info() const {
        FileInfo info;
        info.kind = kind;
        info.size = size;
        info.offset = offset;
        info.offset_error = offset_error;
        info.device = device;
        info.inode = inode;
        info.lookup = lookup;
        info.append = append;
        return info;
    }
};

constexpr FileKind kFile = FileKind::regular;
constexpr FileKind kPipe = FileKind::pipe;
// Which lookup named a file: none, the first a platform asks, or its fallback.
constexpr Lookup kNone = Lookup::none;
constexpr Lookup kFirst = Lookup::primary;
constexpr Lookup kSecond = Lookup::fallback;

// Where the rule reaches the shared offset test, kcmp answers that the two descriptors are two
// open file descriptions: the next table tells a shared one. The input is a file of 6 bytes
// read up to 2, device 7 and inode 38 as the first lookup named it, unless a row says otherwise.
TEST(SameFile, EachPairOfDescriptionsGetsTheVerdictOfItsRow) {
    const struct {
        const char* name;
        Side in;
        Side out;
        bool crlf;  // the output takes CR LF line ends (the Windows program)
        Outcome outcome;
    } rows[] = {
        // The input's offset unknown, then the output's: the failure of that stream.
        {"the input's offset unknown",
         {kFile, 6, -1, 7, 38, kFirst, false, EIO},
         {kPipe, 0, -1, 0, 0, kFirst},
         false,
         {Verdict::report_reading, EIO}},
        {"both offsets unknown: the input's is reported",
         {kFile, 6, -1, 7, 38, kFirst, false, EIO},
         {kFile, 6, -1, 7, 38, kFirst, false, EBADF},
         false,
         {Verdict::report_reading, EIO}},
        {"a pipe into a file whose offset is unknown",
         {kPipe, 0, -1, 0, 0, kFirst},
         {kFile, 0, -1, 7, 39, kFirst, false, EOVERFLOW},
         false,
         {Verdict::report_writing, EOVERFLOW}},
        {"the same file, the output's offset unknown",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, -1, 7, 38, kFirst, false, EIO},
         false,
         {Verdict::report_writing, EIO}},
        // No bytes left to read, or nothing to overtake: a run.
        {"a pipe in, a file of the same numbers out, past it",
         {kPipe, 0, -1, 7, 38, kFirst},
         {kFile, 6, 4, 7, 38, kFirst},
         false,
         {Verdict::run}},
        {"the input at its end, the same file appended to",
         {kFile, 6, 6, 7, 38, kFirst},
         {kFile, 6, 0, 7, 38, kFirst, true},
         false,
         {Verdict::run}},
        {"the input past its end, the same file written past it",
         {kFile, 6, 9, 7, 38, kFirst},
         {kFile, 6, 10, 7, 38, kFirst},
         false,
         {Verdict::run}},
        {"an empty file, both at its start",
         {kFile, 0, 0, 7, 38, kFirst},
         {kFile, 0, 0, 7, 38, kFirst},
         false,
         {Verdict::run}},
        {"the input at its end by its own size, the output's size says more",
         {kFile, 6, 6, 7, 38, kFirst},
         {kFile, 9, 6, 7, 38, kFirst},
         false,
         {Verdict::run}},
        {"into a pipe of the same numbers",
         {kFile, 6, 2, 7, 38, kFirst},
         {kPipe, 0, -1, 7, 38, kFirst},
         false,
         {Verdict::run}},
        // Comparable identities that differ: two files.
        {"another inode, past the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 4, 7, 39, kFirst},
         false,
         {Verdict::run}},
        {"another inode, at the input's offset",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 2, 7, 39, kFirst},
         false,
         {Verdict::run}},
        {"one inode on two known devices, past the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 4, 8, 38, kFirst},
         false,
         {Verdict::run}},
        {"one inode on two known devices, at the input's offset",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 2, 8, 38, kFirst},
         false,
         {Verdict::run}},
        {"a device of 0 and another inode, past the input",
         {kFile, 6, 2, 0, 38, kFirst},
         {kFile, 6, 4, 7, 39, kFirst},
         false,
         {Verdict::run}},
        // The same file, and an output that would get ahead of the input.
        {"the same file, appended to from behind the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 0, 7, 38, kFirst, true},
         false,
         {Verdict::refuse}},
        {"the same file, one byte past the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 3, 7, 38, kFirst},
         false,
         {Verdict::refuse}},
        {"the same file at the input's offset, CR LF line ends",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 2, 7, 38, kFirst},
         true,
         {Verdict::refuse}},
        {"the same file behind the input, CR LF line ends",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 0, 7, 38, kFirst},
         true,
         {Verdict::refuse}},
        {"a file opened for direct I/O, the same file past it",
         {FileKind::direct_file, 6, 2, 7, 38, kFirst},
         {kFile, 6, 4, 7, 38, kFirst},
         false,
         {Verdict::refuse}},
        // The same file at or behind the input's offset: the shared offset test, then an edit
        // in place.
        {"the same file at the input's offset",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 2, 7, 38, kFirst},
         false,
         {Verdict::edit_in_place}},
        {"the same file behind the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 0, 7, 38, kFirst},
         false,
         {Verdict::edit_in_place}},
        // A device of 0 tells nothing apart.
        {"the input's device 0, one inode, past the input",
         {kFile, 6, 2, 0, 38, kFirst},
         {kFile, 6, 4, 7, 38, kFirst},
         false,
         {Verdict::refuse}},
        {"the output's device 0, one inode, past the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 4, 0, 38, kFirst},
         false,
         {Verdict::refuse}},
        {"the output's device 0, one inode, at the input's offset",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 2, 0, 38, kFirst},
         false,
         {Verdict::edit_in_place}},
        {"both devices 0, one inode, past the input",
         {kFile, 6, 2, 0, 38, kFirst},
         {kFile, 6, 4, 0, 38, kFirst},
         false,
         {Verdict::refuse}},
        // Identities that no one lookup gave: not comparable, so no edit in place, and only a
        // shared offset refuses.
        {"two lookups, one device and inode, past the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 4, 7, 38, kSecond},
         false,
         {Verdict::run}},
        {"two lookups, one device and inode, at the input's offset",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 6, 2, 7, 38, kSecond},
         false,
         {Verdict::run}},
        {"no lookup named either, past the input",
         {kFile, 6, 2, 0, 0, kNone},
         {kFile, 6, 4, 0, 0, kNone},
         false,
         {Verdict::run}},
        {"no lookup named either, at the input's offset",
         {kFile, 6, 2, 0, 0, kNone},
         {kFile, 6, 2, 0, 0, kNone},
         false,
         {Verdict::run}},
        {"no lookup named either, appended to",
         {kFile, 6, 2, 0, 0, kNone},
         {kFile, 6, 0, 0, 0, kNone, true},
         false,
         {Verdict::run}},
        {"the second lookup on both, past the input",
         {kFile, 6, 2, 0, 38, kSecond},
         {kFile, 6, 4, 0, 38, kSecond},
         false,
         {Verdict::refuse}},
        // Equal numbers are one file whatever the sizes, which appends change between looks.
        {"one file, the output's size larger, past the input",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 9, 4, 7, 38, kFirst},
         false,
         {Verdict::refuse}},
        {"one file, the output's size 0, at the input's offset",
         {kFile, 6, 2, 7, 38, kFirst},
         {kFile, 0, 2, 7, 38, kFirst},
         false,
         {Verdict::edit_in_place}},
        {"both devices 0, one inode, two sizes, past the input",
         {kFile, 6, 2, 0, 38, kFirst},
         {kFile, 7, 4, 0, 38, kFirst},
         false,
         {Verdict::refuse}},
    };
    for (const auto& row : rows) {
        FakeSystem sys;
        sys.kcmp_error = 0;
        CrLfWriter line_ends;
        const Streams streams{sys,
                              {STDIN_FILENO, row.in.info()},
                              {STDOUT_FILENO, row.out.info(), row.crlf ? &line_ends : nullptr}};
        const Outcome outcome = verdict(sys, streams);
        EXPECT_EQ(outcome.verdict, row.outcome.verdict) << row.name;
        EXPECT_EQ(outcome.error, row.outcome.error) << row.name;
        EXPECT_EQ(output_can_outgrow_input(streams), row.crlf) << row.name;
    }
}

// One file as input, read up to 2 of its 6 bytes, and as output at `output_offset` or sharing
// the input's offset, over the in-memory system: kcmp answers or fails, and where it fails the
// probe moves the input's offset by a byte, reads the output's and puts the input's back. A step
// that fails is that descriptor's failure, and the input's offset is left where it was but for
// a failed restore.
TEST(SameFile, KcmpOrTheProbeTellsASharedOffset) {
    struct Setup {
        bool identified;  // one lookup named both
        std::int64_t output_offset;
        bool shared;
        int kcmp_error;    // 0: kcmp answers
        int failing_seek;  // of the checks' seeks, the one that fails with EIO; 0: none
    };
    struct Seen {
        Outcome outcome;
        int kcmp_calls;
        std::size_t position;  // the input's offset afterwards
    };
    const Outcome in_place{Verdict::edit_in_place};
    const Outcome refused{Verdict::refuse};
    const struct {
        const char* name;
        Setup setup;
        Seen seen;
    } rows[] = {
        {"another offset: no test", {true, 0, false, 0, 0}, {in_place, 0, 2}},
        {"kcmp: one description", {true, 2, true, 0, 0}, {refused, 1, 2}},
        {"kcmp: two descriptions", {true, 2, false, 0, 0}, {in_place, 1, 2}},
        {"no kcmp (ENOSYS), the probe: shared", {true, 2, true, ENOSYS, 0}, {refused, 1, 2}},
        {"no kcmp (ENOSYS), the probe: not shared", {true, 2, false, ENOSYS, 0}, {in_place, 1, 2}},
        {"kcmp not allowed (EPERM), the probe: shared", {true, 2, true, EPERM, 0}, {refused, 1, 2}},
        {"kcmp not allowed (EPERM), the probe: not shared",
         {true, 2, false, EPERM, 0},
         {in_place, 1, 2}},
        {"the probe's move fails",
         {true, 2, true, ENOSYS, 1},
         {{Verdict::report_reading, EIO}, 1, 2}},
        {"the probe cannot read the output's offset",
         {true, 2, false, ENOSYS, 2},
         {{Verdict::report_writing, EIO}, 1, 2}},
        {"the probe cannot put the input's offset back",
         {true, 2, false, ENOSYS, 3},
         {{Verdict::report_reading, EIO}, 1, 3}},
        {"not comparable, kcmp: one description", {false, 2, true, 0, 0}, {refused, 1, 2}},
        {"not comparable, kcmp: two descriptions", {false, 2, false, 0, 0}, {{Verdict::run}, 1, 2}},
        {"not comparable, the probe: shared", {false, 2, true, ENOSYS, 0}, {refused, 1, 2}},
        {"not comparable, the probe: not shared",
         {false, 2, false, ENOSYS, 0},
         {{Verdict::run}, 1, 2}},
    };
    for (const auto& row : rows) {
        FakeSystem sys;
        sys.input = "a\nb\nc\n";
        sys.input_kind = FileKind::regular;
        sys.position = 2;
        sys.identified = row.setup.identified;
        sys.output_is_input =
            FakeSystem::SameFile{row.setup.output_offset, false, row.setup.shared};
        sys.kcmp_error = row.setup.kcmp_error;
        const Streams streams = testing::fake_streams(sys);
        int seeks = 0;  // counted from here, past the seeks of describe()
        sys.inject = [&row, &seeks](const char* call, int) {
            return std::string(call) == "seek" && ++seeks == row.setup.failing_seek ? EIO : 0;
        };
        const Outcome outcome = verdict(sys, streams);
        EXPECT_EQ(outcome.verdict, row.seen.outcome.verdict) << row.name;
        EXPECT_EQ(outcome.error, row.seen.outcome.error) << row.name;
        EXPECT_EQ(sys.kcmp_calls, row.seen.kcmp_calls) << row.name;
        EXPECT_EQ(sys.position, row.seen.position) << row.name;
    }
}

}  // namespace
}  // namespace dropline
