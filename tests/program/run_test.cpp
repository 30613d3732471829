// The whole program, run() over an in-memory system: awkward transfers, refused zero-copy calls,
// failures and their messages, the same-file rule, the usage line, a window that cannot grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "failing_allocator.hpp"
#include "fake_system.hpp"
#include "lines.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "program/run.hpp"
#include "removal/removal.hpp"
#include "same_bytes.hpp"

// The allocations of this test program by operator new, which the memory seam does not see.
namespace {
std::size_t g_new_calls = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++g_new_calls;
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
// GCC takes the free of a block from this operator new for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::failing_allocate;
using testing::FakeSystem;
using testing::read_error;
using testing::same_bytes;
using testing::write_error;

int run_with(FakeSystem& sys, const std::string& number, Memory memory = {},
             const BufferSizes& sizes = default_buffer_sizes()) {
    const char* argv[] = {"dropline", number.c_str(), nullptr};
    testing::reset_allocations();
    return run(2, argv, sys, memory, sizes);
}

// Lines 1 to 300, every seventh of them 500 bytes longer, and a tail without a newline.
std::string sample_input() {
    return testing::make_lines({.count = 300,
                                .first = 1,
                                .extra = [](int i) { return std::size_t{i % 7 == 0 ? 500U : 0U}; },
                                .tail = "tail without newline"});
}

const std::vector<std::string> kNumbers = {"1",  "2",  "150",  "301",  "302", "0",
                                           "-1", "-2", "-150", "-301", "-302"};

// Every strategy copes with transfers that stop short, are interrupted or would block.
TEST(Run, AwkwardTransfersGiveExactOutput) {
    const struct {
        const char* name;
        std::size_t read_limit;
        std::size_t write_limit;
        int error;  // injected on every third call of read, pread and write
    } cases[] = {
        {"short reads and writes", 5, 3, 0},
        {"interrupted calls", 0, 0, EINTR},
        {"descriptors that would block", 7, 11, EAGAIN},
    };
    for (const auto& c : cases) {
        for (const FileKind kind : {FileKind::pipe, FileKind::regular}) {
            for (const auto& number : kNumbers) {
                FakeSystem sys;
                sys.input = sample_input();
                sys.input_kind = kind;
                sys.read_limit = c.read_limit;
                sys.write_limit = c.write_limit;
                const int error = c.error;
                sys.inject = [error](const char*, int count) { return count % 3 == 0 ? error : 0; };
                EXPECT_EQ(run_with(sys, number), 0) << c.name << " " << number;
                EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(number))))
                    << c.name << " N=" << number << (kind == FileKind::pipe ? " pipe" : " file");
                EXPECT_EQ(sys.err, "");
                if (error == EAGAIN) {
                    EXPECT_GT(sys.waits, 0);
                }
            }
        }
    }
}

// The fake refuses every zero-copy call: the plain loop must take over with identical bytes.
// Which call is tried at all depends on the two kinds of file: only copies that are made or
// consumed before the call returns. A file spliced or sent into a pipe or socket would show its
// later changes to the reader, and splicing from a socket or terminal locks the output pipe.
TEST(Run, ZeroCopyOnlyWhereItKeepsTheMeaningOfACopyAndFallsBack) {
    const FileKind kinds[] = {FileKind::pipe, FileKind::regular, FileKind::socket,
                              FileKind::character_device};
    const char* names[] = {"pipe", "file", "socket", "character device"};
    // The call tried from each kind of input (rows) into each kind of output (columns). From a
    // pipe into a pipe, only the looks that tee gives are spliced, and it gives none here.
    const char* expected_call[4][4] = {
        {"", "splice", "splice", "splice"},
        {"", "copy_file_range", "", "sendfile"},
        {"", "", "", ""},
        {"", "", "", ""},
    };
    for (std::size_t in = 0; in < 4; ++in) {
        for (std::size_t out = 0; out < 4; ++out) {
            for (const std::string number : {"0", "3", "-3"}) {
                const std::string where =
                    std::string(names[in]) + " to " + names[out] + ", N=" + number;
                FakeSystem sys;
                sys.input = sample_input();
                sys.input_kind = kinds[in];
                sys.output_kind = kinds[out];
                EXPECT_EQ(run_with(sys, number), 0) << where;
                EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(number))))
                    << where;
                // A stream counted from the end goes through the window alone. From a file into
                // a file, copy_file_range serves only where the two offsets agree (the whole
                // input, or the part before the target); past line 3 they differ by its length.
                const bool windowed = number == "-3" && kinds[in] != FileKind::regular;
                const bool offsets_differ = number == "3" && in == 1 && out == 1;
                std::set<std::string> calls;
                std::istringstream names_tried(sys.zero_copy_names);
                for (std::string name; names_tried >> name;) {
                    calls.insert(name);
                }
                const std::string call = windowed || offsets_differ ? "" : expected_call[in][out];
                EXPECT_EQ(calls, call.empty() ? std::set<std::string>{} : std::set{call}) << where;
            }
        }
    }
}

// From a pipe into a pipe, the input is looked at through the hop before it is taken: what lies
// before the target is spliced on, and only the rest is read. Whatever the hop's calls do, the
// bytes are exact, no byte is lost or repeated, and where the hop cannot serve, the input is read
// and written. Packets pass the hop whole. Into a file or a device, or from a socket, the hop is
// never used; a socket is never spliced from.
TEST(Run, LookingAtAPipeGivesExactBytesWhateverTheHopDoes) {
    const struct {
        const char* name;
        FileKind input;
        FileKind output;
        std::size_t packet;
        bool hop_works;
        std::size_t hop_limit;
        std::size_t look_chunk;
        int error;    // injected on every third splice into the hop
        bool looks;   // the hop is used
        int splices;  // counting from the end (N = -1), bytes are spliced (-1: either)
    } cases[] = {
        {"whole looks", FileKind::pipe, FileKind::pipe, 0, true, 0, 1 << 20, 0, true, 1},
        {"short moves", FileKind::pipe, FileKind::pipe, 0, true, 100, 1 << 20, 0, true, 1},
        {"looks of a few bytes", FileKind::pipe, FileKind::pipe, 0, true, 0, 5, 0, true, -1},
        {"held lines outgrow a look", FileKind::pipe, FileKind::pipe, 0, true, 0, 64, 0, true, 1},
        {"interrupted fills", FileKind::pipe, FileKind::pipe, 0, true, 100, 1 << 20, EINTR, true,
         -1},
        {"fills that would block", FileKind::pipe, FileKind::pipe, 0, true, 100, 1 << 20, EAGAIN,
         true, -1},
        {"fills that fail later", FileKind::pipe, FileKind::pipe, 0, true, 100, 1 << 20, EIO, true,
         -1},
        {"no socket pair", FileKind::pipe, FileKind::pipe, 0, false, 0, 1 << 20, 0, false, 0},
        {"packet-mode pipe", FileKind::pipe, FileKind::pipe, 16, true, 0, 1 << 20, 0, true, 1},
        {"into a file", FileKind::pipe, FileKind::regular, 0, true, 0, 1 << 20, 0, false, -1},
        {"into a device", FileKind::pipe, FileKind::character_device, 0, true, 0, 1 << 20, 0, false,
         0},
        {"socket", FileKind::socket, FileKind::pipe, 0, true, 0, 1 << 20, 0, false, 0},
    };
    for (const auto& c : cases) {
        for (const auto& number : kNumbers) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = sample_input();
            sys.input_kind = c.input;
            sys.output_kind = c.output;
            sys.packet = c.packet;
            sys.hop_works = c.hop_works;
            sys.hop_limit = c.hop_limit;
            sys.zero_copy_works = true;
            const int error = c.error;
            sys.inject = [error](const char* call, int count) {
                return std::string(call) == "splice_into_hop" && count % 3 == 0 ? error : 0;
            };
            BufferSizes sizes = default_buffer_sizes();
            sizes.look_chunk = c.look_chunk;
            sizes.peek_chunk = std::min<std::size_t>(c.look_chunk, 4096);
            // Every read has room for a whole packet of the packet-mode row.
            sizes.least_read = 16;
            sizes.io_block = std::max<std::size_t>(sizes.io_block, 16);
            sizes.window_block = std::max<std::size_t>(sizes.window_block, 16);
            EXPECT_EQ(run_with(sys, number, Memory{}, sizes), 0) << where;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(number))))
                << where;
            EXPECT_EQ(sys.err, "") << where;
            EXPECT_EQ(sys.pipes_open, 0) << where;
            EXPECT_EQ(sys.hop_filled > 0, c.looks) << where;
            EXPECT_EQ(sys.tee_calls, 0) << where;
            if (number == "-1" && c.splices >= 0) {
                EXPECT_EQ(sys.zero_copied > 0, c.splices == 1) << where;
            }
            if (c.input == FileKind::socket) {
                EXPECT_EQ(sys.zero_copy_calls, 0) << where;
            }
        }
    }
}

// Counting from the end, a look that sees only a few lines held lets the bulk through by splice:
// only the held tail is read out of the hop. Counting from the start, only the target's bytes
// are.
TEST(Run, LookingAtAPipeReadsOnlyWhatItHoldsOrDrops) {
    const struct {
        std::string number;
        std::size_t most_read;  // bytes read out of the hop
    } cases[] = {{"-1", 64}, {"-2", 128}, {"150", 600}, {"1", 16}};
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = sample_input() + "\n";
        sys.hop_works = true;
        sys.zero_copy_works = true;
        // Looks of the whole input, in the tiny build too.
        BufferSizes sizes = default_buffer_sizes();
        sizes.look_chunk = std::size_t{1} << 20;
        sizes.peek_chunk = std::size_t{1} << 20;
        sizes.least_read = 16;
        EXPECT_EQ(run_with(sys, c.number, Memory{}, sizes), 0) << c.number;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(c.number))))
            << c.number;
        EXPECT_LE(sys.hop_read, c.most_read) << c.number;
        EXPECT_EQ(sys.bytes_read_by_read, 0U) << c.number;
        EXPECT_GT(sys.hop_peeked, 0U) << c.number;
    }
}

// Counting from the end a few lines back, only the end of each fill of the hop is seen: the rest
// of it goes to the output unseen. Where the last lines reach back past that end, the next look
// sees the fill from its front, a peek at a time.
TEST(Run, ALookSeesOnlyItsEndWhileTheLastLinesLieThere) {
    const std::string short_rows = testing::make_lines({.count = 5000, .word = "row "});
    const std::string long_last = short_rows + std::string(200, 'z') + "\nlast\n";
    const struct {
        const char* name;
        std::string input;
        std::string number;
        std::size_t least_unseen;  // bytes passed on without a peek
    } cases[] = {
        {"the last line", short_rows, "-1", 40000},
        {"the tenth line from the end", short_rows, "-10", 40000},
        {"a longer line among the last", long_last, "-3", 40000},
        {"lines reaching back past a tail", short_rows, "-400", 30000},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = c.input;
        sys.hop_works = true;
        sys.zero_copy_works = true;
        // Fills of 32 KiB, peeked at 4 KiB at a time; the last 256 bytes of each are seen.
        BufferSizes sizes = default_buffer_sizes();
        sizes.look_chunk = 32768;
        sizes.peek_chunk = 4096;
        sizes.least_read = 16;
        EXPECT_EQ(run_with(sys, c.number, Memory{}, sizes), 0) << c.name;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(c.number))))
            << c.name;
        EXPECT_LE(sys.hop_peeked, c.input.size() - c.least_unseen) << c.name;
        EXPECT_EQ(sys.bytes_read_by_read, 0U) << c.name;
        EXPECT_EQ(sys.pipes_open, 0) << c.name;
    }
}

// From a file into a file, copy_file_range serves only where the input's and the output's
// offsets agree within 64 KiB, where the kernel moves whole pages; elsewhere reads and writes
// are faster. Which of the two serves, the bytes are the same.
TEST(Run, CopyFileRangeOnlyWhereTheOffsetsAgree) {
    const struct {
        std::size_t first_line;  // dropped: the rest is read that far ahead of where it is written
        bool zero_copy;
    } cases[] = {{65536, true}, {131072, true}, {100, false}, {65535, false}, {4096, false}};
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = std::string(c.first_line - 1, 'x') + "\n" + sample_input();
        sys.input_kind = FileKind::regular;
        sys.output_kind = FileKind::regular;
        sys.zero_copy_works = true;
        EXPECT_EQ(run_with(sys, "1"), 0) << c.first_line;
        EXPECT_TRUE(same_bytes(sys.out, sample_input())) << c.first_line;
        EXPECT_EQ(sys.zero_copy_calls > 0, c.zero_copy) << c.first_line;
    }
}

// A zero-copy call may move nothing while data remains (some files of /proc report no data
// this way): the plain loop must carry on from there rather than take it for the end.
TEST(Run, AZeroCopyCallThatFirstMovesNothingIsNotTheEnd) {
    // Each with the numbers whose copy goes through that call: a pipe counted from the end goes
    // through the window, and copy_file_range serves only where the offsets still agree.
    const struct {
        FileKind in;
        FileKind out;
        const char* name;
        std::vector<std::string> numbers;
    } pairs[] = {
        {FileKind::pipe, FileKind::regular, "splice", {"0", "1", "150"}},
        {FileKind::regular, FileKind::regular, "copy_file_range", {"0", "-1", "-150"}},
        {FileKind::regular, FileKind::character_device, "sendfile", {"0", "1", "-1", "-150"}},
    };
    for (const auto& pair : pairs) {
        for (const std::string& number : pair.numbers) {
            const std::string where = std::string(pair.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = sample_input();
            sys.input_kind = pair.in;
            sys.output_kind = pair.out;
            sys.zero_copy_works = true;
            sys.zero_copy_empty = 1;
            EXPECT_EQ(run_with(sys, number), 0) << where;
            EXPECT_EQ(sys.err, "") << where;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(number))))
                << where;
            EXPECT_GT(sys.zero_copy_calls, 0) << where;
        }
    }
}

// CR LF line ends are given above the seam, so an output that takes them gets every byte
// through them: no zero-copy call and no hop may pass them by, even where one would work.
TEST(Run, CrLfLineEndsSeeEveryByteEvenWhereZeroCopyWorks) {
    const FileKind kinds[] = {FileKind::pipe, FileKind::regular};
    for (const FileKind in : kinds) {
        for (const FileKind out : {FileKind::regular, FileKind::character_device, FileKind::pipe}) {
            for (const std::string number : {"0", "3", "-3"}) {
                FakeSystem sys;
                sys.input = sample_input();
                sys.input_kind = in;
                sys.output_kind = out;
                sys.zero_copy_works = true;
                sys.hop_works = true;
                sys.crlf = true;
                EXPECT_EQ(run_with(sys, number), 0) << number;
                EXPECT_TRUE(same_bytes(
                    sys.out, testing::expand_lf(drop_line_model(sys.input, std::stoll(number)))))
                    << number;
                EXPECT_EQ(sys.zero_copy_calls, 0) << number;
                EXPECT_EQ(sys.hop_filled, 0U) << number;
            }
        }
    }
}

// With CR LF line ends, each block that a strategy hands on goes out in one write, however many
// CRs it takes, as it does without them: the staging holds the largest of them, a block of the
// window's included. Input of LFs alone doubles in size.
TEST(Run, CrLfLineEndsWriteEachBlockOnce) {
    const BufferSizes sizes = default_buffer_sizes();
    const std::string input(3 * sizes.window_block + 12345, '\n');
    const struct {
        const char* name;
        FileKind in;
        const char* number;
    } cases[] = {
        {"counting from the start", FileKind::pipe, "0"},
        {"counting from the end of a pipe", FileKind::pipe, "-1"},
        {"counting from the end of a file", FileKind::regular, "-1"},
    };
    for (const auto& c : cases) {
        int writes[2] = {};
        for (const bool crlf : {false, true}) {
            FakeSystem sys;
            sys.input = input;
            sys.input_kind = c.in;
            sys.crlf = crlf;
            int& count = writes[crlf ? 1 : 0];
            sys.inject = [&count](const char* call, int) {
                count += std::strcmp(call, "write") == 0 ? 1 : 0;
                return 0;
            };
            const std::string kept = drop_line_model(input, std::stoll(c.number));
            EXPECT_EQ(run_with(sys, c.number), 0) << c.name;
            EXPECT_TRUE(same_bytes(sys.out, crlf ? testing::expand_lf(kept) : kept)) << c.name;
        }
        EXPECT_EQ(writes[1], writes[0]) << c.name << ": writes with CR LF line ends and without";
    }
}

TEST(Run, WriteFailuresAreReportedWithStatusOne) {
    // The help and the version are output too.
    std::vector<std::string> arguments = kNumbers;
    arguments.insert(arguments.end(), {"--help", "--version"});
    for (const int error : {ENOSPC, EPIPE, EIO}) {
        for (const FileKind kind : {FileKind::pipe, FileKind::regular}) {
            for (const auto& number : arguments) {
                FakeSystem sys;
                sys.input = sample_input();
                sys.input_kind = kind;
                sys.inject = [error](const char* call, int) {
                    return std::string(call) == "write" ? error : 0;
                };
                EXPECT_EQ(run_with(sys, number), 1) << number;
                EXPECT_EQ(sys.err, write_error(error)) << number;
                EXPECT_EQ(sys.out, "");
            }
        }
    }
}

// A write that takes no byte and reports no error would be retried for ever.
TEST(Run, AWriteThatTakesNothingIsAFailure) {
    for (const auto& number : kNumbers) {
        FakeSystem sys;
        sys.input = sample_input();
        sys.zero_writes = 1;
        EXPECT_EQ(run_with(sys, number), 1) << number;
        EXPECT_EQ(sys.err, write_error(EIO)) << number;
    }
}

// A regular input that shrinks once its copy has begun: what was written stays written, and the
// run fails instead of passing a short copy off as the whole, whether it shrinks before the
// target line is reached or while the rest is copied after it (N=1), and whether it loses most
// of its bytes or only its last. (With -1, the last byte is the dropped line's newline.)
TEST(Run, AFileThatShrinksDuringItsCopyIsReported) {
    const std::string input = testing::numbered_lines(40000);
    const struct {
        const char* number;
        std::size_t size;  // what the file is cut to
    } rows[] = {
        {"1", 10},
        {"20000", 10},
        {"39999", 10},
        {"-1", 10},
        {"-20000", 10},
        {"1", input.size() - 1},
        {"20000", input.size() - 1},
        {"39999", input.size() - 1},
        {"-20000", input.size() - 1},
    };
    for (const auto& row : rows) {
        const std::string where = std::string(row.number) + ", cut to " + std::to_string(row.size);
        FakeSystem sys;
        sys.input = input;
        sys.input_kind = FileKind::regular;
        sys.output_kind = FileKind::regular;
        sys.inject = [&sys, &row](const char* call, int count) {
            if (std::string(call) == "write" && count == 1) {
                sys.input.resize(row.size);
            }
            return 0;
        };
        EXPECT_EQ(run_with(sys, row.number), 1) << where;
        EXPECT_EQ(sys.err, "dropline: error reading 'standard input': file truncated\n") << where;
        const std::string whole = drop_line_model(input, std::stoll(row.number));
        EXPECT_FALSE(sys.out.empty()) << where;
        EXPECT_TRUE(same_bytes(sys.out, whole.substr(0, sys.out.size()))) << where;
    }
}

// A file truncated while it is scanned back from its end (a log rotated by copytruncate) is a
// failure: the run neither writes nor passes off what the file holds now as the copy.
TEST(Run, AFileTruncatedWhileItIsScannedBackIsReported) {
    for (const std::string number : {"-1", "-2", "-20000"}) {
        FakeSystem sys;
        sys.input = testing::numbered_lines(40000);
        sys.input_kind = FileKind::regular;
        sys.inject = [&sys](const char* call, int count) {
            if (std::string(call) == "pread" && count == 1) {
                sys.input = "new line after rotation\n";
            }
            return 0;
        };
        EXPECT_EQ(run_with(sys, number), 1) << number;
        EXPECT_EQ(sys.err, "dropline: error reading 'standard input': file truncated\n") << number;
        EXPECT_EQ(sys.out, "") << number;
    }
}

// The same file as input and output: refused, before a byte is read or written, exactly when the
// input has bytes left and a write could land on them. Otherwise the run goes ahead.
TEST(Run, TheSameFileIsRefusedOnlyWhereTheOutputCouldReachUnreadInput) {
    using SameFile = FakeSystem::SameFile;
    const std::string content = "a\nb\nc\n";
    const struct {
        const char* name;
        std::string input;
        std::size_t input_offset;
        SameFile output;
        bool crlf;
        bool identified;
        bool refused;
    } cases[] = {
        {"appended to", content, 0, {0, true, false}, false, true, true},
        {"appended to, input at its end", content, 6, {6, true, false}, false, true, false},
        {"appended to, empty", "", 0, {0, true, false}, false, true, false},
        {"written past the input", content, 2, {4, false, false}, false, true, true},
        {"written one byte past the input", content, 2, {3, false, false}, false, true, true},
        {"written past the input at its end", content, 6, {7, false, false}, false, true, false},
        {"overwritten from the input's offset", content, 2, {2, false, false}, false, true, false},
        {"sharing the input's offset", content, 0, {0, false, true}, false, true, true},
        {"sharing the input's offset at its end", content, 6, {0, false, true}, false, true, false},
        {"CR LF line ends, same offset", content, 0, {0, false, false}, true, true, true},
        {"CR LF line ends, input at its end", content, 6, {0, false, false}, true, true, false},
        {"unknown identity, appended to", content, 0, {0, true, false}, true, false, false},
        {"unknown identity, sharing the offset", content, 0, {0, false, true}, true, false, true},
        {"unknown identity, at another offset", content, 2, {4, false, false}, true, false, false},
        {"unknown identity, at the same offset", content, 2, {2, false, false}, true, false, false},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "1", "-1"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = c.input;
            sys.input_kind = FileKind::regular;
            sys.position = c.input_offset;
            sys.output_is_input = c.output;
            sys.crlf = c.crlf;
            sys.identified = c.identified;
            if (c.refused) {
                EXPECT_EQ(run_with(sys, number), 1) << where;
                EXPECT_EQ(sys.err, "dropline: input file is output file\n") << where;
                EXPECT_EQ(sys.out, "") << where;
                EXPECT_EQ(sys.bytes_read, 0U) << where;
                EXPECT_EQ(sys.position, c.input_offset) << where;
            } else {
                EXPECT_EQ(run_with(sys, number), 0) << where;
                EXPECT_EQ(sys.err, "") << where;
                const std::string kept =
                    drop_line_model(c.input.substr(c.input_offset), std::stoll(number));
                EXPECT_EQ(sys.out, c.crlf ? testing::expand_lf(kept) : kept) << where;
            }
        }
    }
}

// Where line N of `text` starts; none where N names no line.
std::optional<std::size_t> line_start(const std::string& text, long long number) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        starts.push_back(at);
        if (text.find('\n', at) == std::string::npos) {
            break;
        }
    }
    const auto count = static_cast<long long>(starts.size());
    const long long index = number > 0 ? number - 1 : count + number;
    if (number == 0 || index < 0 || index >= count) {
        return std::nullopt;
    }
    return starts[static_cast<std::size_t>(index)];
}

// An edit in place: the output is the input file, at or before its offset. The file ends as the
// output's offset does; where the output starts at the input's offset, the bytes before the
// target (all of them, when nothing is left out) are passed over, never written. An output
// whose identity is unknown is a copy, as before: every byte is written and nothing is cut.
TEST(Run, AnEditInPlaceWritesNothingBeforeTheTargetAndCutsTheFile) {
    using SameFile = FakeSystem::SameFile;
    const struct {
        const char* name;
        std::size_t input_offset;
        std::size_t output_offset;
        bool identified;
    } cases[] = {
        {"both at the start", 0, 0, true},
        {"both at one offset", 40, 40, true},
        {"the output behind the input", 40, 3, true},
        {"unknown identity, one offset", 0, 0, false},
    };
    for (const auto& c : cases) {
        for (const std::string& number : kNumbers) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = sample_input();
            sys.input_kind = FileKind::regular;
            sys.position = c.input_offset;
            sys.output_is_input = SameFile{static_cast<std::int64_t>(c.output_offset)};
            sys.identified = c.identified;
            EXPECT_EQ(run_with(sys, number), 0) << where;
            EXPECT_EQ(sys.err, "") << where;
            const std::string rest = sys.input.substr(c.input_offset);
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(rest, std::stoll(number)))) << where;
            const std::optional<std::size_t> target = line_start(rest, std::stoll(number));
            const bool in_step = c.identified && c.input_offset == c.output_offset;
            EXPECT_EQ(sys.passed_over, in_step ? target.value_or(rest.size()) : 0) << where;
            const bool cut = c.identified && (target || c.input_offset != c.output_offset);
            EXPECT_EQ(sys.cut_at, cut ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                                            c.output_offset + sys.out.size()))
                                      : std::nullopt)
                << where;
            EXPECT_EQ(sys.position, sys.input.size()) << where << ": the input's offset";
        }
    }
}

// The cut of an edit in place is made only while the file ends where reading it ended: a file
// that grew (an append just before the cut) is left as the run wrote it, with status 1, and a
// cut that the system refuses is a write failure. Where nothing was left out, nothing is cut.
TEST(Run, AnEditInPlaceCutsOnlyAFileThatEndsWhereItWasRead) {
    using SameFile = FakeSystem::SameFile;
    const std::string changed =
        "dropline: error writing 'standard output': file changed during the run\n";
    const std::string refused =
        "dropline: error writing 'standard output': " + std::string(std::strerror(EROFS)) + "\n";
    const struct {
        const char* name;
        const char* failing_call;  // the injection's call; it grows the file where no errno
        int error;
        const char* number;
        int status;
        std::string err;
    } cases[] = {
        {"grown, from the start", "file_size", 0, "2", 1, changed},
        {"grown, from the end", "file_size", 0, "-1", 1, changed},
        {"grown, the middle line from the end", "file_size", 0, "-150", 1, changed},
        {"grown, nothing left out", "file_size", 0, "0", 0, ""},
        {"grown, past the last line", "file_size", 0, "302", 0, ""},
        {"a refused cut, from the start", "ftruncate", EROFS, "1", 1, refused},
        {"a refused cut, from the end", "ftruncate", EROFS, "-2", 1, refused},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = sample_input();
        sys.input_kind = FileKind::regular;
        sys.output_is_input = SameFile{0};
        sys.inject = [&sys, &c](const char* call, int) {
            if (std::string(call) != c.failing_call) {
                return 0;
            }
            if (c.error == 0) {
                sys.input += "appended\n";
            }
            return c.error;
        };
        EXPECT_EQ(run_with(sys, c.number), c.status) << c.name;
        EXPECT_EQ(sys.err, c.err) << c.name;
        EXPECT_EQ(sys.cut_at, std::nullopt) << c.name;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sample_input(), std::stoll(c.number))))
            << c.name;
    }
}

// An edit in place whose removal fails part-way keeps that failure, its message and status 1,
// and is not cut: the file keeps what was written and the old end after it. A cut that then
// went through would report success for a file that lost its end.
TEST(Run, AnEditInPlaceThatFailsIsNotCut) {
    using SameFile = FakeSystem::SameFile;
    const struct {
        const char* name;
        const char* failing_call;  // fails with `error` at its `at`-th call
        int at;
        int error;
        const char* number;
        std::string err;
    } cases[] = {
        {"a read fails, from the start", "read", 4, EIO, "2", read_error(EIO)},
        {"a read fails, past the target", "read", 4, EIO, "1", read_error(EIO)},
        {"a read fails, from the end", "pread", 3, EIO, "-2", read_error(EIO)},
        {"a write fails", "write", 2, ENOSPC, "1", write_error(ENOSPC)},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = sample_input();
        sys.input_kind = FileKind::regular;
        sys.output_is_input = SameFile{0};
        sys.read_limit = 1000;
        sys.write_limit = 1000;
        sys.inject = [&c](const char* call, int count) {
            return std::string(call) == c.failing_call && count == c.at ? c.error : 0;
        };
        EXPECT_EQ(run_with(sys, c.number), 1) << c.name;
        EXPECT_EQ(sys.err, c.err) << c.name;
        EXPECT_EQ(sys.cut_at, std::nullopt) << c.name;
    }
}

// Kept bytes of the same-file rows that run: the input from its offset, line N left out.
std::string kept_from(const FakeSystem& sys, std::size_t offset, const std::string& number) {
    const std::string kept = drop_line_model(sys.input.substr(offset), std::stoll(number));
    return sys.crlf ? testing::expand_lf(kept) : kept;
}

// Two descriptors of one file at one offset: kcmp tells whether they share it without moving
// the offset; where it fails, whatever the reason, the probe moves it and puts it back.
TEST(Run, KcmpOrElseTheProbeTellsASharedOffset) {
    using SameFile = FakeSystem::SameFile;
    const struct {
        const char* name;
        int kcmp_error;
        bool shared;
        int moves_before_reading;  // of the input's offset
    } cases[] = {
        {"kcmp: the same description", 0, true, 0},
        {"kcmp: another description", 0, false, 0},
        {"no kcmp (ENOSYS), shared", ENOSYS, true, 2},
        {"no kcmp (ENOSYS), not shared", ENOSYS, false, 2},
        {"kcmp not allowed (EPERM), shared", EPERM, true, 2},
        {"kcmp not allowed (EPERM), not shared", EPERM, false, 2},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "1", "-1"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = "a\nb\nc\n";
            sys.input_kind = FileKind::regular;
            sys.position = 2;
            sys.output_is_input = SameFile{2, false, c.shared};
            sys.kcmp_error = c.kcmp_error;
            int moves = -1;
            sys.inject = [&](const char* call, int) {
                const std::string name = call;
                if (moves < 0 && (name == "read" || name == "pread")) {
                    moves = sys.offset_moves;
                }
                return 0;
            };
            const int status = run_with(sys, number);
            EXPECT_EQ(sys.kcmp_calls, 1) << where;
            if (c.shared) {
                EXPECT_EQ(status, 1) << where;
                EXPECT_EQ(sys.err, "dropline: input file is output file\n") << where;
                EXPECT_EQ(sys.out, "") << where;
                EXPECT_EQ(sys.position, 2U) << where;
            } else {
                EXPECT_EQ(status, 0) << where;
                EXPECT_EQ(sys.err, "") << where;
                EXPECT_EQ(sys.out, kept_from(sys, 2, number)) << where;
            }
            EXPECT_EQ(moves < 0 ? sys.offset_moves : moves, c.moves_before_reading) << where;
        }
    }
}

// A seek of a regular file that fails is reported, never taken for a file that cannot seek or
// for "not the same file": the two offset queries (the output's, then the input's), the probe's
// three steps (the input moved a byte, the output's offset read, the input's put back), and the
// seek that leaves the input at its end after counting from the end.
TEST(Run, EveryFailedSeekOfARegularFileIsReported) {
    using SameFile = FakeSystem::SameFile;
    const std::string failed_read = read_error(EIO);
    const std::string failed_write = write_error(EIO);
    const struct {
        const char* name;
        bool same_file;  // standard output shares the input's offset; else it is a pipe
        int failing_seek;
        const char* number;
        std::string err;
        std::size_t position;  // the input's offset after the run
        bool output;           // the whole output was written
    } cases[] = {
        {"the output's offset", true, 1, "1", failed_write, 2, false},
        {"the input's offset", true, 2, "1", failed_read, 2, false},
        {"the probe's move", true, 3, "1", failed_read, 2, false},
        {"the probe's look at the output", true, 4, "1", failed_write, 2, false},
        {"the probe's restore", true, 5, "1", failed_read, 3, false},
        {"the input's offset, to a pipe", false, 1, "1", failed_read, 2, false},
        {"the input's offset, from the end", false, 1, "-1", failed_read, 2, false},
        {"the end of a file counted from its end", false, 2, "-1", failed_read, 2, true},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = "a\nb\nc\n";
        sys.input_kind = FileKind::regular;
        sys.position = 2;
        if (c.same_file) {
            sys.output_is_input = SameFile{0, false, true};
        }
        const int failing = c.failing_seek;
        sys.inject = [failing](const char* call, int count) {
            return std::string(call) == "seek" && count == failing ? EIO : 0;
        };
        EXPECT_EQ(run_with(sys, c.number), 1) << c.name;
        EXPECT_EQ(sys.err, c.err) << c.name;
        EXPECT_EQ(sys.out, c.output ? kept_from(sys, 2, c.number) : "") << c.name;
        EXPECT_EQ(sys.position, c.position) << c.name;
    }
}

// Identities are compared only when one lookup gave both, and a volume of 0 is unknown (the
// Windows program's, always): the file numbers then decide, and a match is refused, since a
// false refusal is the safe side, whatever the sizes, which another program's appends change
// between the two looks.
// Identities of two lookups leave the files unknown to each other. Each row is one file as
// input and output at one offset, not shared, with CR LF line ends (as on Windows).
TEST(Run, IdentitiesCompareWithinOneLookupAndAnUnknownVolumeMatchesAny) {
    using SameFile = FakeSystem::SameFile;
    using enum Lookup;
    struct Identity {
        Lookup lookup;
        std::uint64_t device;
        std::uint64_t inode;
        std::int64_t size = 6;  // the input's
    };
    const struct {
        const char* name;
        Identity in;
        Identity out;
        bool refused;
    } cases[] = {
        {"one lookup, one volume, one number", {primary, 7, 38}, {primary, 7, 38}, true},
        {"one lookup, the input's volume unknown", {primary, 0, 38}, {primary, 7, 38}, true},
        {"one lookup, the output's volume unknown", {primary, 7, 38}, {primary, 0, 38}, true},
        {"one lookup, both volumes unknown, one number", {primary, 0, 38}, {primary, 0, 38}, true},
        {"one lookup, two volumes, one number", {primary, 7, 38}, {primary, 8, 38}, false},
        {"one lookup, a volume unknown, two numbers", {primary, 0, 38}, {primary, 7, 39}, false},
        {"two lookups, one volume, one number", {primary, 7, 38}, {fallback, 7, 38}, false},
        {"no lookup named the output", {primary, 7, 38}, {none, 0, 0}, false},
        {"both volumes unknown, one number, two sizes",
         {primary, 0, 38},
         {primary, 0, 38, 7},
         true},
        {"the output's volume unknown, one number, two sizes",
         {primary, 7, 38},
         {primary, 0, 38, 0},
         true},
        {"one volume, one number, two sizes", {primary, 7, 38}, {primary, 7, 38, 7}, true},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "1", "-1"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = "a\nb\nc\n";
            sys.input_kind = FileKind::regular;
            sys.output_is_input = SameFile{0, false, false};
            sys.crlf = true;
            sys.described = [&c](int fd, FileInfo& info) {
                const Identity& identity = fd == STDIN_FILENO ? c.in : c.out;
                info.lookup = identity.lookup;
                info.device = identity.device;
                info.inode = identity.inode;
                info.size = identity.size;
            };
            if (c.refused) {
                EXPECT_EQ(run_with(sys, number), 1) << where;
                EXPECT_EQ(sys.err, "dropline: input file is output file\n") << where;
                EXPECT_EQ(sys.bytes_read, 0U) << where;
            } else {
                EXPECT_EQ(run_with(sys, number), 0) << where;
                EXPECT_EQ(sys.err, "") << where;
                EXPECT_EQ(sys.out, kept_from(sys, 0, number)) << where;
            }
        }
    }
}

// Counting from the end of a file, the target line is read once, however long it is: the scan
// back for its start passes its end too. The lines around it are read once more to be copied.
TEST(Run, ALongTargetLineIsReadOnce) {
    const std::string target(std::size_t{1} << 20, 't');
    FakeSystem sys;
    sys.input = "first\n" + target + "\nlast\n";
    sys.input_kind = FileKind::regular;
    EXPECT_EQ(run_with(sys, "-2"), 0);
    EXPECT_EQ(sys.out, "first\nlast\n");
    EXPECT_LT(sys.bytes_read, sys.input.size() + target.size() / 2);
}

TEST(Run, ReadFailuresAreReportedAndTheHeldWindowIsNotWritten) {
    const struct {
        FileKind in;
        FileKind out;
        const char* name;
    } pairs[] = {{FileKind::pipe, FileKind::pipe, "pipe"},
                 {FileKind::regular, FileKind::pipe, "file to pipe"},
                 {FileKind::regular, FileKind::character_device, "file to character device"}};
    for (const auto& pair : pairs) {
        for (const auto& number : kNumbers) {
            FakeSystem sys;
            sys.input = "a\nb\nc\nd\n";
            sys.input_kind = pair.in;
            sys.output_kind = pair.out;
            sys.read_limit = 2;
            // The third reading call fails, whether it is a read or a pread.
            int reads = 0;
            sys.inject = [&reads](const char* call, int) {
                const std::string name = call;
                return (name == "read" || name == "pread") && ++reads == 3 ? EIO : 0;
            };
            EXPECT_EQ(run_with(sys, number), 1) << number;
            EXPECT_EQ(sys.err, read_error(EIO));
            // Forward removal has written what it read. Backward removal writes only lines
            // known to precede the target: after "a\nb\n", "a" for -1 through the window, and
            // none from a file, which is scanned for the target before anything is written.
            const std::int64_t n = std::stoll(number);
            const Strategy strategy =
                plan_removal(*sys.describe(0), parse_line_number(number)).strategy;
            const std::string expected = strategy == Strategy::forward_stream
                                             ? drop_line_model("a\nb\n", n)
                                         : strategy == Strategy::backward_stream && n == -1 ? "a\n"
                                                                                            : "";
            EXPECT_EQ(sys.out, expected) << number << ' ' << pair.name;
        }
    }
}

TEST(Run, AWindowThatCannotGrowPrintsTheMemoryMessage) {
    const struct {
        const char* name;
        Memory memory;
        bool stderr_fails;
        std::size_t minimum_written;
        int status;
    } cases[] = {
        {"first growth", &failing_allocate<1>, false, 0, 1},
        // After the window's three lists and its first block.
        {"later growth", &failing_allocate<5>, false, 1, 1},
        {"message cannot be written", &failing_allocate<1>, true, 0, -1},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        // One line longer than any window that these allocators allow.
        sys.input = "first\n" + std::string(3 << 20, 'x');
        const bool stderr_fails = c.stderr_fails;
        sys.inject = [stderr_fails](const char* call, int) {
            return stderr_fails && std::string(call) == "write_err" ? EIO : 0;
        };
        EXPECT_EQ(run_with(sys, "-1", c.memory), c.status) << c.name;
        EXPECT_EQ(sys.err, stderr_fails ? "" : "  X_X\n") << c.name;
        // Whatever was written came before the held line, and is whole lines of the input.
        EXPECT_TRUE(same_bytes(sys.out, c.minimum_written == 0 ? "" : "first\n")) << c.name;
    }
    // Even empty input needs the first growth.
    FakeSystem sys;
    EXPECT_EQ(run_with(sys, "-1", &failing_allocate<1>), 1);
    EXPECT_EQ(sys.err, "  X_X\n");
}

// Pipes are asked for larger buffers, but one that is already larger keeps its size.
TEST(Run, APipeBufferIsOnlyEverEnlarged) {
    const std::size_t asked = default_buffer_sizes().pipe_size;
    for (const std::size_t before : {std::size_t{4096}, asked * 4}) {
        FakeSystem sys;
        sys.input = "a\nb\n";
        sys.pipe_buffer = before;
        EXPECT_EQ(run_with(sys, "1"), 0);
        EXPECT_EQ(sys.pipe_buffer, std::max(before, asked)) << before;
    }
}

// Every strategy's read block comes through the memory seam. Where it cannot be had, a small
// one serves: only the lines held for a negative number can run out of memory.
TEST(Run, OnlyTheWindowRunsOutOfMemory) {
    for (const FileKind kind : {FileKind::pipe, FileKind::regular}) {
        for (const std::string number : {"0", "2", "-2"}) {
            const std::string where = number + (kind == FileKind::pipe ? " pipe" : " file");
            FakeSystem sys;
            sys.input = sample_input();
            sys.input_kind = kind;
            const bool window = kind == FileKind::pipe && number == "-2";
            EXPECT_EQ(run_with(sys, number, &failing_allocate<1>), window ? 1 : 0) << where;
            EXPECT_EQ(sys.err, window ? "  X_X\n" : "") << where;
            EXPECT_EQ(sys.out, window ? "" : drop_line_model(sys.input, std::stoll(number)))
                << where;
        }
    }
}

// A packet-mode pipe loses the part of a packet that a read has no room for, so every read is
// given room for a whole packet, at the window's limit too: the held lines then fit exactly, or
// they do not and the run says so.
TEST(Run, APacketModePipeLosesNothingAtTheWindowsLimit) {
    BufferSizes sizes = default_buffer_sizes();
    sizes.page = 4096;
    sizes.io_block = 8192;
    sizes.least_read = kPipePacket;
    sizes.window_block = 16384;
    sizes.window_max = 65536;
    const std::string first(sizes.window_max - 2552 - 1, 'a');
    const std::string second(5000, 'b');
    FakeSystem sys;
    sys.input = first + "\n" + second + "\nc\n";
    sys.packet = 4000;
    EXPECT_EQ(run_with(sys, "-1", Memory{}, sizes), 0);
    EXPECT_EQ(sys.err, "");
    EXPECT_TRUE(same_bytes(sys.out, first + "\n" + second + "\n"));
}

// Where the run has no pipe of its own (too few descriptors for it, or for the /dev/null that
// its reads through it drop into, or tee refused), it reads the input pipe itself, which a writer
// keeps full as it switches packets on and off: first a read block's worth of plain bytes but
// 100 (or a block of the window's, counting from the end) and a packet, then plain runs of 28 to 36
// KiB, each followed by a packet. A read with less room than the pipe holds that runs from plain
// bytes into a packet would lose the packet's rest; none does, counting from the start or from the
// end, into a pipe or a file.
TEST(Run, AnInputPipeReadItselfLosesNoPartOfAPacket) {
    const BufferSizes sizes = default_buffer_sizes();
    const std::string input = testing::make_lines({.at_least = 4 * sizes.window_block});
    // The packets after a first read's room of `room` bytes but 100.
    const auto packets_after = [&input](std::size_t room) {
        std::vector<FakeSystem::PacketRun> runs;
        unsigned draw = 39;
        for (std::size_t at = room - 100; at + kPipePacket <= input.size();) {
            runs.push_back({at, at + kPipePacket});
            draw = draw * 1103515245U + 12345U;
            at += kPipePacket + 28672 + (draw >> 8) % 8192;
        }
        return runs;
    };
    const struct {
        const char* name;
        const char* refused;  // the call that fails with EMFILE
        bool tee_works;
    } cases[] = {
        {"no pipe of its own", "open_pipe", true},
        {"no /dev/null", "open_discard", true},
        {"tee refused", "", false},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "1", "-1", "-2", "-1000"}) {
            for (const FileKind output : {FileKind::pipe, FileKind::regular}) {
                const std::string where = std::string(c.name) + ", N=" + number +
                                          (output == FileKind::pipe ? ", a pipe" : ", a file");
                FakeSystem sys;
                sys.input = input;
                sys.output_kind = output;
                sys.packet = kPipePacket;
                sys.packet_runs =
                    packets_after(number[0] == '-' ? sizes.window_block : sizes.io_block);
                sys.input_fills_its_pipe = true;
                sys.tee_works = c.tee_works;
                const std::string refused = c.refused;
                sys.inject = [refused](const char* call, int) {
                    return call == refused ? EMFILE : 0;
                };
                EXPECT_EQ(run_with(sys, number), 0) << where;
                EXPECT_EQ(sys.err, "") << where;
                EXPECT_TRUE(same_bytes(sys.out, drop_line_model(input, std::stoll(number))))
                    << where;
            }
        }
    }
}

// The writer enlarges the input pipe mid-run: each read of the input itself asks the pipe's size
// again and takes room for all of it, in a block that grows with the pipe, never past its end
// (the sanitized build watches), and a packet after plain bytes still comes whole.
TEST(Run, AnInputPipeThatItsWriterEnlargesIsReadWhole) {
    const BufferSizes sizes = default_buffer_sizes();
    const std::size_t first = 2 * sizes.io_block + kPipePacket;
    const std::string input = testing::make_lines({.at_least = 24 * first});
    for (const std::string number : {"0", "1", "-1", "-1000"}) {
        FakeSystem sys;
        sys.input = input;
        sys.output_kind = FileKind::regular;
        sys.input_fills_its_pipe = true;
        sys.pipe_buffer = first;
        sys.packet = kPipePacket;
        sys.packet_runs = {{3 * first - 100, 3 * first - 100 + kPipePacket}};
        sys.inject = [&sys, first](const char* call, int count) {
            if (std::string(call) == "read" && count == 2) {
                sys.pipe_buffer = 4 * first;
            }
            return 0;
        };
        EXPECT_EQ(run_with(sys, number), 0) << number;
        EXPECT_EQ(sys.err, "") << number;
        EXPECT_TRUE(same_bytes(sys.out, drop_line_model(input, std::stoll(number)))) << number;
    }
}

// A socket of records: a read takes at most one record, and the kernel drops the part of it that
// the read has no room for. Each read is given room for a whole read block, counting from the
// start and from the end alike, so records up to that size pass whole; a longer one is a read
// failure, never bytes lost without a sign.
TEST(Run, ASocketOfRecordsLosesNoPartOfARecord) {
    const BufferSizes sizes = default_buffer_sizes();
    std::string lines;
    // Long enough to fill several blocks of the window, so that reads meet their ends.
    for (int i = 0; lines.size() < 2 * sizes.window_block + 4 * sizes.io_block + 3; ++i) {
        lines += std::string(static_cast<std::size_t>(i % 11), 'x') + "\n";
    }
    lines += "no newline";
    const struct {
        const char* name;
        std::size_t record;
        bool whole;
    } cases[] = {
        {"records of half a read block", sizes.io_block / 2 + 1, true},
        {"records of a read block", sizes.io_block, true},
        {"records longer than a read block", sizes.io_block + 1, false},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"1", "0", "-1", "-2"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = lines;
            sys.input_kind = FileKind::socket;
            sys.records = true;
            sys.packet = c.record;
            const std::string expected = drop_line_model(lines, std::stoll(number));
            EXPECT_EQ(run_with(sys, number), c.whole ? 0 : 1) << where;
            EXPECT_EQ(sys.err, c.whole ? "" : read_error(EMSGSIZE)) << where;
            if (c.whole) {
                EXPECT_TRUE(same_bytes(sys.out, expected)) << where;
            } else {
                EXPECT_TRUE(same_bytes(sys.out, expected.substr(0, sys.out.size()))) << where;
            }
        }
    }
}

// A file opened for direct I/O takes reads of whole units only, at offsets and addresses aligned
// to them: every strategy reads it so, into every kind of output, whether the zero-copy calls
// work, refuse it, or stop short of a part that is not a whole unit. From an offset within a
// unit, counting from the end still works, since its reads are at explicit offsets; counting
// from the start reads at the file's offset, which the kernel then refuses, as it does cat's.
TEST(Run, AFileOpenedForDirectIoIsReadInWholeUnits) {
    const BufferSizes sizes = default_buffer_sizes();
    const std::size_t block = (sizes.io_block + kDirectUnit - 1) / kDirectUnit * kDirectUnit;
    std::string input;
    int lines = 0;
    for (; input.size() < 3 * block + 5000; ++lines) {
        input +=
            std::to_string(lines) + std::string(static_cast<std::size_t>(lines % 13), '-') + "\n";
    }
    ASSERT_NE(input.size() % kDirectUnit, 0U);
    const std::string middle = std::to_string(lines / 2);
    for (const std::size_t offset : {std::size_t{0}, kDirectUnit, std::size_t{8}}) {
        for (const FileKind out : {FileKind::regular, FileKind::pipe, FileKind::character_device}) {
            for (const bool zero_copy : {false, true}) {
                for (const std::string& number :
                     {std::string("1"), std::string("0"), std::string("-1"), std::string("-2"),
                      middle, "-" + middle}) {
                    const std::string where = "offset " + std::to_string(offset) +
                                              (out == FileKind::regular ? ", into a file"
                                               : out == FileKind::pipe  ? ", into a pipe"
                                                                        : ", into a device") +
                                              (zero_copy ? ", zero-copy" : "") + ", N=" + number;
                    FakeSystem sys;
                    sys.input = input;
                    sys.input_kind = FileKind::regular;
                    sys.output_kind = out;
                    sys.direct_unit = kDirectUnit;
                    sys.zero_copy_works = zero_copy;
                    sys.position = offset;
                    const bool refused = offset % kDirectUnit != 0 && number[0] != '-';
                    EXPECT_EQ(run_with(sys, number), refused ? 1 : 0) << where;
                    EXPECT_EQ(sys.err, refused ? read_error(EINVAL) : "") << where;
                    if (!refused) {
                        EXPECT_TRUE(same_bytes(
                            sys.out, drop_line_model(input.substr(offset), std::stoll(number))))
                            << where;
                    }
                }
            }
        }
    }
}

// A regular file that grows during the run, whatever the output. Counting from the start, a
// target line that is appended once the rest has been read is still left out: the file is read
// once, as a stream. Counting from the end, it is copied as it was at the start: lines appended
// during the run were not there when the target was counted, and are left out of the copy.
TEST(Run, AFileThatGrowsDuringTheRun) {
    const struct {
        const char* input;
        const char* appended;  // by the first write to the output
        const char* number;
        const char* expected;  // null: the model's result on the input as it was at the start
    } rows[] = {
        {"a\nb\n", "c\nd\n", "3", "a\nb\nd\n"},
        {"a\nb\nc\n", "x\ny\n", "-1", nullptr},
        {"a\nb\nc\n", "x\ny\n", "-2", nullptr},
        {"a\nb\nc\n", "x\ny\n", "-3", nullptr},
    };
    for (const auto& row : rows) {
        for (const FileKind output :
             {FileKind::character_device, FileKind::regular, FileKind::pipe}) {
            FakeSystem sys;
            sys.input = row.input;
            sys.input_kind = FileKind::regular;
            sys.output_kind = output;
            const std::string appended = row.appended;
            sys.inject = [&sys, appended](const char* call, int count) {
                if (std::string(call) == "write" && count == 1) {
                    sys.input += appended;
                }
                return 0;
            };
            const std::string expected = row.expected != nullptr
                                             ? row.expected
                                             : drop_line_model(row.input, std::stoll(row.number));
            EXPECT_EQ(run_with(sys, row.number), 0) << row.number;
            EXPECT_EQ(sys.out, expected) << row.number;
        }
    }
}

// Every message is one line written in one call, so that messages of processes that share
// standard error never mix.
TEST(Run, EveryMessageIsOneLineWrittenInOneCall) {
    using SameFile = FakeSystem::SameFile;
    const struct {
        const char* name;
        const char* failing_call;  // fails with EIO; none where the fixture fails otherwise
        FileKind input_kind;
        bool same_file;
        Memory memory;
        std::string message;
    } cases[] = {
        {"a failed write", "write", FileKind::pipe, false, Memory{}, write_error(EIO)},
        {"a failed read", "read", FileKind::pipe, false, Memory{}, read_error(EIO)},
        {"the input file as output", nullptr, FileKind::regular, true, Memory{},
         "dropline: input file is output file\n"},
        {"a window that cannot grow", nullptr, FileKind::pipe, false, &failing_allocate<1>,
         "  X_X\n"},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = sample_input();
        sys.input_kind = c.input_kind;
        if (c.same_file) {
            sys.output_kind = FileKind::regular;
            sys.output_is_input = SameFile{.offset = 0, .append = true, .shared_offset = false};
        }
        int error_writes = 0;
        const std::string failing = c.failing_call != nullptr ? c.failing_call : "";
        sys.inject = [&error_writes, failing](const char* call, int) {
            error_writes += std::string(call) == "write_err" ? 1 : 0;
            return call == failing ? EIO : 0;
        };
        EXPECT_EQ(run_with(sys, "-1", c.memory), 1) << c.name;
        EXPECT_EQ(sys.err, c.message) << c.name;
        EXPECT_EQ(error_writes, 1) << c.name;
    }
}

// A fake whose reads of standard input or writes to standard output fail without an errno, as
// no system call should.
class FailingWithoutErrno : public FakeSystem {
  public:
    bool reads_fail = false;
    bool writes_fail = false;

    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override {
        if (reads_fail && fd == 0) {
            errno = 0;
            return -1;
        }
        return FakeSystem::read(fd, buffer, size);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override {
        if (writes_fail && fd == 1) {
            errno = 0;
            return -1;
        }
        return FakeSystem::write(fd, buffer, size);
    }
};

// Each kind of failure has its message and its status. "file truncated" says only that a regular
// input ended before the bytes planned on; a read or write that failed without a reason is an
// I/O error, never a truncated file.
TEST(Run, EachFailureHasItsMessageAndStatus) {
    const struct {
        const char* name;
        std::function<void(FailingWithoutErrno&)> set_up;
        Memory memory;
        std::string message;
    } cases[] = {
        {"a failed read",
         [](FailingWithoutErrno& sys) {
             sys.inject = [](const char* call, int) {
                 return std::string(call) == "read" ? EIO : 0;
             };
         },
         Memory{}, read_error(EIO)},
        {"a failed write",
         [](FailingWithoutErrno& sys) {
             sys.inject = [](const char* call, int) {
                 return std::string(call) == "write" ? ENOSPC : 0;
             };
         },
         Memory{}, write_error(ENOSPC)},
        {"a read that fails without an errno",
         [](FailingWithoutErrno& sys) { sys.reads_fail = true; }, Memory{}, read_error(EIO)},
        {"a write that fails without an errno",
         [](FailingWithoutErrno& sys) { sys.writes_fail = true; }, Memory{}, write_error(EIO)},
        {"a file truncated while it is scanned back",
         [](FailingWithoutErrno& sys) {
             sys.input_kind = FileKind::regular;
             sys.inject = [&sys](const char* call, int count) {
                 if (std::string(call) == "pread" && count == 1) {
                     sys.input.resize(10);
                 }
                 return 0;
             };
         },
         Memory{}, "dropline: error reading 'standard input': file truncated\n"},
        {"the input file as output",
         [](FailingWithoutErrno& sys) {
             sys.input_kind = FileKind::regular;
             sys.output_kind = FileKind::regular;
             sys.output_is_input = FakeSystem::SameFile{.offset = 0, .append = true};
         },
         Memory{}, "dropline: input file is output file\n"},
        {"an input file edited in place that grew before its cut",
         [](FailingWithoutErrno& sys) {
             sys.input_kind = FileKind::regular;
             sys.output_is_input = FakeSystem::SameFile{};
             sys.inject = [&sys](const char* call, int) {
                 if (std::string(call) == "file_size") {
                     sys.input += "x\n";
                 }
                 return 0;
             };
         },
         Memory{}, "dropline: error writing 'standard output': file changed during the run\n"},
        {"a window that cannot grow", [](FailingWithoutErrno&) {}, &failing_allocate<1>, "  X_X\n"},
    };
    for (const auto& c : cases) {
        FailingWithoutErrno sys;
        sys.input = sample_input();
        c.set_up(sys);
        EXPECT_EQ(run_with(sys, "-1", c.memory), 1) << c.name;
        EXPECT_EQ(sys.err, c.message) << c.name;
    }
}

// The help and the version are all that a run with either option does: no input is read.
TEST(Run, TheHelpAndTheVersionReadNoInput) {
    for (const std::string option : {"--help", "--version"}) {
        for (const FileKind kind : {FileKind::pipe, FileKind::regular}) {
            FakeSystem sys;
            sys.input = "never read\n";
            sys.input_kind = kind;
            EXPECT_EQ(run_with(sys, option), 0) << option;
            EXPECT_EQ(sys.bytes_read, 0U) << option;
            EXPECT_EQ(sys.position, 0U) << option;
            EXPECT_EQ(sys.err, "") << option;
        }
    }
}

// Every allocation goes through the memory seam: the usage line, however long the name that it
// gives, is written without one.
TEST(Run, TheUsageLineAllocatesNothingAndGoesOutInOneWrite) {
    // Standard output into a buffer that was there before the run.
    class FixedOutput : public FakeSystem {
      public:
        std::array<char, 16384> line{};
        std::size_t length = 0;
        int writes = 0;

        ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override {
            if (fd != 1 || size > line.size() - length) {
                return FakeSystem::write(fd, buffer, size);
            }
            std::memcpy(line.data() + length, buffer, size);
            length += size;
            ++writes;
            return static_cast<ssize_t>(size);
        }
    };
    // A line that fits the stack goes out in one write, so that another writer to the same
    // output cannot land inside it; only a name longer than a path can be takes two.
    const std::string long_name(300, 'x');
    const std::string longest_path(4096, 'p');
    const std::string longer_than_a_path(8000, 'y');
    const struct {
        const char* program;
        std::string line;
        int writes;
    } cases[] = {
        {long_name.c_str(), long_name + " {line_number}\n", 1},
        {longest_path.c_str(), longest_path + " {line_number}\n", 1},
        {longer_than_a_path.c_str(), longer_than_a_path + " {line_number}\n", 2},
        {"prog", "prog {line_number}\n", 1},
        {nullptr, "dropline {line_number}\n", 1},
    };
    for (const auto& c : cases) {
        FixedOutput sys;
        const char* argv[] = {c.program, nullptr};
        const std::size_t before = g_new_calls;
        const int status = run(c.program != nullptr ? 1 : 0, argv, sys);
        EXPECT_EQ(g_new_calls - before, 0U) << c.line.size();
        EXPECT_EQ(status, static_cast<int>(std::min<std::size_t>(c.line.size() | 1, 253)))
            << c.line.size();
        EXPECT_EQ(std::string(sys.line.data(), sys.length), c.line);
        EXPECT_EQ(sys.writes, c.writes) << c.line.size();
    }
}

TEST(Run, UsageLineAndItsStatus) {
    const std::string name238(238, 'x');
    const std::string name239(239, 'x');
    const std::string name241(241, 'x');
    const struct {
        std::vector<const char*> argv;
        const char* line;
        int status;
    } cases[] = {
        {{"prog"}, "prog {line_number}\n", 19},
        {{"progr"}, "progr {line_number}\n", 21},
        {{"prog", "1", "2"}, "prog {line_number}\n", 19},
        {{}, "dropline {line_number}\n", 23},
        // A status keeps 8 bits: past 253, 255 would say the line could not be written, and 257
        // would read as 1, a failed read or write.
        {{name238.c_str()}, nullptr, 253},
        {{name239.c_str()}, nullptr, 253},
        {{name241.c_str()}, nullptr, 253},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.input = "never read\n";
        int reads = 0;
        sys.inject = [&reads](const char* call, int) {
            reads += std::string(call) == "read" ? 1 : 0;
            return 0;
        };
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        EXPECT_EQ(run(static_cast<int>(c.argv.size()), argv.data(), sys), c.status);
        EXPECT_EQ(sys.out,
                  c.line != nullptr ? c.line : c.argv[0] + std::string(" {line_number}\n"));
        EXPECT_EQ(sys.err, "");
        EXPECT_EQ(reads, 0);
    }
    FakeSystem sys;
    sys.inject = [](const char*, int) { return ENOSPC; };
    const char* argv[] = {"prog", nullptr};
    EXPECT_EQ(run(1, argv, sys), -1);
}

}  // namespace
}  // namespace dropline
