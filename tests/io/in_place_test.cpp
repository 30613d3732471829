// The edit in place of io/in_place over the in-memory system: the kept bytes that already lie
// where they would be written are passed over, the others are written behind, and the file is
// cut at the end only while it still ends where its reading ended.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fake_streams.hpp"
#include "fake_system.hpp"
#include "io/in_place.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::fake_streams;
using testing::FakeSystem;

const std::string kText = "one\ntwo\nthree\n";
const std::size_t kLineStarts[] = {0, 4, 8, 14};  // of each line of kText, and its end

// What a row does to one call, at its `at`-th use counted from the first call after both streams
// are described: fails it with `error`, or lets it through after another program made the file
// longer or shorter.
struct Fault {
    enum class Effect { none, fail, grow, shrink };
    Effect effect = Effect::none;
    const char* call = "";
    int at = 1;
    int error = 0;
};

Fault failing(const char* call, int at, int error) {
    return {Fault::Effect::fail, call, at, error};
}
Fault growing(const char* call) {
    return {Fault::Effect::grow, call};
}
Fault shrinking(const char* call) {
    return {Fault::Effect::shrink, call};
}

// What the file holds after a run over `sys`: the output's bytes over the input's from where the
// output started, and nothing past where it was cut.
std::string file_after(const FakeSystem& sys) {
    const auto start = static_cast<std::size_t>(sys.output_is_input->offset);
    std::string file = sys.input.substr(0, start) + sys.out;
    if (file.size() < sys.input.size()) {
        file += sys.input.substr(file.size());
    }
    if (sys.cut_at) {
        file.resize(static_cast<std::size_t>(*sys.cut_at));
    }
    return file;
}

// A run: where the two descriptors of the file stand, whether the same-file rule found it an
// edit in place (else a plain copy), the line of kText left out (0: none) and the fault.
struct Setup {
    std::size_t input_offset;
    std::size_t output_offset;
    bool in_place;
    int left_out;
    Fault fault;
};

// What the run leaves: the file's bytes, its failure, where the file was cut (-1: nowhere) and
// how many bytes the output passed over.
struct Result {
    std::string file;
    Failure failure;
    std::int64_t cut;
    std::size_t passed_over;
};

const Failure kNone{};

const struct {
    const char* name;
    Setup setup;
    Result result;
} kRows[] = {
    {"nothing left out, in step: all passed over, not cut",
     {0, 0, true, 0, {}},
     {kText, kNone, -1, 14}},
    {"the first line left out: all written behind, cut",
     {0, 0, true, 1, {}},
     {"two\nthree\n", kNone, 10, 0}},
    {"a middle line left out: passed over before it, written behind after",
     {0, 0, true, 2, {}},
     {"one\nthree\n", kNone, 10, 4}},
    {"the last line left out: passed over, then cut",
     {0, 0, true, 3, {}},
     {"one\ntwo\n", kNone, 8, 8}},
    {"in step past the file's start, the last line left out",
     {4, 4, true, 3, {}},
     {"one\ntwo\n", kNone, 8, 4}},
    {"in step past the file's start, the first line read left out",
     {4, 4, true, 2, {}},
     {"one\nthree\n", kNone, 10, 0}},
    {"the output behind the input, nothing left out: cut",
     {4, 0, true, 0, {}},
     {"two\nthree\n", kNone, 10, 0}},
    {"the output behind the input, a line left out", {4, 0, true, 2, {}}, {"three\n", kNone, 6, 0}},
    {"not an edit in place: every byte written, nothing cut",
     {0, 0, false, 2, {}},
     {"one\nthree\nree\n", kNone, -1, 0}},
    {"the file grew before the cut",
     {0, 0, true, 2, growing("file_size")},
     {"one\nthree\nree\nmore\n", Failure::changed(), -1, 4}},
    {"the file shrank before the cut",
     {0, 0, true, 2, shrinking("file_size")},
     {"one\nthree\n", Failure::changed(), -1, 4}},
    {"the file grew, nothing left out: no size asked, not cut",
     {0, 0, true, 0, growing("file_size")},
     {kText, kNone, -1, 14}},
    {"a refused cut",
     {0, 0, true, 2, failing("ftruncate", 1, EROFS)},
     {"one\nthree\nree\n", Failure::writing(EROFS), -1, 4}},
    {"a failed size check",
     {0, 0, true, 2, failing("file_size", 1, EIO)},
     {"one\nthree\nree\n", Failure::reading(EIO), -1, 4}},
    // The seeks: the output's catch-up before its first write, then the cut's looks at the
    // output's offset and at the input's.
    {"the catch-up fails",
     {0, 0, true, 2, failing("seek", 1, EIO)},
     {kText, Failure::writing(EIO), -1, 0}},
    {"the output's end cannot be read",
     {0, 0, true, 2, failing("seek", 2, EIO)},
     {"one\nthree\nree\n", Failure::writing(EIO), -1, 4}},
    {"the input's end cannot be read",
     {0, 0, true, 2, failing("seek", 3, EBADF)},
     {"one\nthree\nree\n", Failure::reading(EBADF), -1, 4}},
    {"a write fails",
     {0, 0, true, 2, failing("write", 1, ENOSPC)},
     {kText, Failure::writing(ENOSPC), -1, 4}},
};

// Reads the input through blocks of `block_size` bytes, writes the kept parts of each through
// the edit's output, catches up and, in an edit in place, cuts, as a removal and the program do.
Result edit(const Setup& setup, std::size_t block_size) {
    FakeSystem sys;
    sys.input = kText;
    sys.input_kind = FileKind::regular;
    sys.position = setup.input_offset;
    sys.output_is_input = FakeSystem::SameFile{static_cast<std::int64_t>(setup.output_offset)};
    Streams streams = fake_streams(sys);
    streams.out.in_place = setup.in_place;
    std::map<std::string, int> calls;  // counted from here
    sys.inject = [&sys, &setup, &calls](const char* call, int) {
        const Fault& fault = setup.fault;
        if (++calls[call] != fault.at || fault.effect == Fault::Effect::none ||
            std::string(call) != fault.call) {
            return 0;
        }
        if (fault.effect == Fault::Effect::grow) {
            sys.input += "more\n";
        } else if (fault.effect == Fault::Effect::shrink) {
            sys.input.resize(10);
        }
        return fault.error;
    };
    // The line left out, as [from, to) of kText.
    const std::size_t from = setup.left_out == 0 ? kText.size() : kLineStarts[setup.left_out - 1];
    const std::size_t to = setup.left_out == 0 ? kText.size() : kLineStarts[setup.left_out];
    InPlaceOutput output(streams);
    Failure failure;
    std::vector<char> block(block_size);
    while (!failure) {
        const std::size_t source = sys.position;
        const ssize_t count = sys.read(STDIN_FILENO, block.data(), block.size());
        if (count <= 0) {
            break;
        }
        const std::span<const char> read(block.data(), static_cast<std::size_t>(count));
        const std::size_t end = source + read.size();
        std::vector<std::span<const char>> pieces;
        for (const auto& [kept_from, kept_to] :
             {std::pair{source, std::min(from, end)}, std::pair{std::max(to, source), end}}) {
            if (kept_from < kept_to) {
                pieces.push_back(read.subspan(kept_from - source, kept_to - kept_from));
            }
        }
        failure = output.write(read, static_cast<std::int64_t>(source), pieces);
    }
    if (!failure) {
        failure = output.catch_up();
    }
    if (!failure && setup.in_place) {
        failure = cut_in_place(streams);
    }
    return {file_after(sys), failure, sys.cut_at.value_or(-1), sys.passed_over};
}

// Each row through blocks that split its pieces at every place and through one block that holds
// the whole file: the file afterwards, the failure, the cut and the bytes passed over.
TEST(InPlace, PassesOverWritesBehindAndCutsOnlyAFileThatEndsWhereItWasRead) {
    for (const auto& row : kRows) {
        for (const std::size_t block_size : {1, 3, 5, 64}) {
            const std::string where =
                std::string(row.name) + ", blocks of " + std::to_string(block_size);
            const Result result = edit(row.setup, block_size);
            EXPECT_TRUE(testing::same_bytes(result.file, row.result.file)) << where;
            EXPECT_EQ(result.failure.kind, row.result.failure.kind) << where;
            EXPECT_EQ(result.failure.error, row.result.failure.error) << where;
            EXPECT_EQ(result.cut, row.result.cut) << where;
            EXPECT_EQ(result.passed_over, row.result.passed_over) << where;
        }
    }
}

}  // namespace
}  // namespace dropline
