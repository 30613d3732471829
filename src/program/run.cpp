// The program from its arguments to its exit status: usage, help and version, the description
// of both streams, pipe sizes, the removal and an edit's cut, and the report of what went wrong.
#include "program/run.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <string_view>

#include "core/buffer_sizes.hpp"
#include "core/crlf_writer.hpp"
#include "core/line_number.hpp"
#include "io/block_io.hpp"
#include "io/in_place.hpp"
#include "program/same_file.hpp"
#include "removal/removal.hpp"

namespace dropline {

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Standard output as described, with the writer of its CR LF line ends where it takes them.
Stream standard_output(const SystemCalls& sys, const FileInfo& info, CrLfWriter& line_ends) {
    return {kStdout, info, sys.writes_crlf_line_ends() ? &line_ends : nullptr};
}

// Writes a text of the program's own on standard output, before any other output.
Failure print(SystemCalls& sys, std::string_view text) noexcept {
    CrLfWriter line_ends;
    return write_all_adding_crs(sys, standard_output(sys, {}, line_ends), text);
}

#if defined(_WIN32)
// A Windows exit status holds 32 bits, so every usage status fits.
constexpr std::size_t kLargestUsageStatus = INT_MAX;
#else
// A POSIX exit status keeps 8 bits, and 255 says that the usage line could not be written: the
// largest odd status that means only "usage" is 253.
constexpr std::size_t kLargestUsageStatus = 253;
#endif

// Prints the usage line on standard output. The status is its length with the lowest bit set,
// or -1 when it cannot be written. A line that fits the stack goes out in one write, so that
// nothing written to the same output by others lands inside it; a longer name, in two.
int usage(SystemCalls& sys, const char* program) noexcept {
    const std::string_view name = program != nullptr ? program : "dropline";
    constexpr std::string_view kRest = " {line_number}\n";
    char whole[kUsageLineBytes];
    static_assert(kRest.size() < sizeof whole);
    std::span<const char> line[] = {name, kRest};
    std::size_t parts = 2;
    if (name.size() <= sizeof whole - kRest.size()) {
        std::memcpy(whole, name.data(), name.size());
        std::memcpy(whole + name.size(), kRest.data(), kRest.size());
        line[0] = {whole, name.size() + kRest.size()};
        parts = 1;
    }
    CrLfWriter line_ends;
    if (write_all_adding_crs(sys, standard_output(sys, {}, line_ends), Pieces{line, parts})) {
        return -1;
    }
    return static_cast<int>(std::min((name.size() + kRest.size()) | 1, kLargestUsageStatus));
}

// The help: within 80 columns, and every term it uses is explained in it.
constexpr std::string_view kHelp =
    "Usage: dropline {line_number}\n"
    "Copy standard input to standard output with one line left out.\n"
    "\n"
    "  dropline 1 <data.csv >body.csv    drop the header line of a CSV file\n"
    "  dropline -1 <report.txt           drop the last line\n"
    "\n"
    "A positive number counts from the first line (1), a negative one from the last\n"
    "line (-1). 0, or a number beyond the input's line count, leaves every line in\n"
    "place. The number is read as C's atoi reads it: blanks, a sign, then digits up\n"
    "to the first other character, so 3x is 3. Without digits, as in l, -l, -, --\n"
    "or -h, it is 0, and the input is copied unchanged. The only options are --help\n"
    "and --version.\n"
    "\n"
    "Input comes from standard input only. A file name is not read: given two\n"
    "arguments, as in \"dropline 1 data.csv\", dropline reads nothing and prints its\n"
    "usage line, \"dropline {line_number}\" with the name it was run by, on standard\n"
    "output. Never redirect the output onto the input (dropline 1 <f >f): the shell\n"
#if defined(_WIN32)
    "empties f before dropline starts. Write another file, then rename it.\n"
#else
    "empties f before dropline starts. Edit f in place with dropline 1 <f 1<>f, or\n"
    "write another file, then rename it.\n"
#endif
    "\n"
    "Exit status:\n"
    "  0    the input was copied\n"
    "  1    a read or a write failed, the input file is the output file, or the\n"
    "       lines held for a negative number did not fit in memory (\"  X_X\")\n"
    "  odd  not exactly one argument: the usage line's length, lowest bit set\n"
    "  255  the usage line or \"  X_X\" could not be written either\n"
    "\n"
#if defined(_WIN32)
    "Full documentation: dropline.txt and README.md, beside dropline.exe\n";
#else
    "Full documentation: man dropline\n";
#endif

constexpr std::string_view kVersion = "dropline " DROPLINE_VERSION "\n";

// Reports a failure on standard error in one write and returns the exit status for it.
int report(SystemCalls& sys, const Failure& failure) noexcept {
    if (failure.kind == Failure::Kind::out_of_memory) {
        const bool written = !write_all(sys, kStderr, std::string_view{"  X_X\n"});
        return written ? 1 : -1;
    }
    const Failure::Kind kind = failure.kind;
    const std::string_view what = kind == Failure::Kind::reading || kind == Failure::Kind::truncated
                                      ? "dropline: error reading 'standard input': "
                                  : kind == Failure::Kind::writing || kind == Failure::Kind::changed
                                      ? "dropline: error writing 'standard output': "
                                      : "dropline: ";
    const std::string_view reason = kind == Failure::Kind::input_is_output
                                        ? "input file is output file"
                                    : kind == Failure::Kind::truncated ? "file truncated"
                                    : kind == Failure::Kind::changed ? "file changed during the run"
                                                                     : std::strerror(failure.error);
    char message[kMessageBytes];
    std::size_t length = 0;
    for (const std::string_view part : {what, reason, std::string_view{"\n"}}) {
        const std::size_t take = std::min(part.size(), sizeof message - 1 - length);
        std::memcpy(message + length, part.data(), take);
        length += take;
    }
    if (length == sizeof message - 1) {
        message[length - 1] = '\n';
    }
    (void)write_all(sys, kStderr, std::string_view{message, length});
    return 1;
}

// Larger pipe buffers mean fewer, larger transfers and fewer wake-ups on both sides. The request
// is advice: a refusal changes nothing, and a buffer that is already larger is left alone.
void enlarge_pipe(SystemCalls& sys, const Stream& stream, std::size_t size) noexcept {
    if (!stream.info.is_pipe()) {
        return;
    }
    const int current = sys.pipe_size(stream.fd);
    if (current >= 0 && static_cast<std::size_t>(current) < size) {
        (void)sys.set_pipe_size(stream.fd, size);
    }
}

}  // namespace

int run(int argc, const char* const* argv, SystemCalls& sys, Memory memory,
        const BufferSizes& sizes) noexcept {
    if (argc != 2) {
        return usage(sys, argc > 0 ? argv[0] : nullptr);
    }
    // Only these two exact words are options; every other argument is a line number.
    const std::string_view argument = argv[1] != nullptr ? argv[1] : "";
    if (argument == "--help" || argument == "--version") {
        const Failure failure = print(sys, argument == "--help" ? kHelp : kVersion);
        return failure ? report(sys, failure) : 0;
    }
    // Each stream is described once. A closed standard output fails even when there is nothing
    // to write; an input that cannot be described is read as a stream, which reports why.
    const std::optional<FileInfo> out = sys.describe(kStdout);
    if (!out && errno == EBADF) {
        return report(sys, Failure::writing(EBADF));
    }
    CrLfWriter line_ends(memory);
    Streams streams{sys,
                    {kStdin, sys.describe(kStdin).value_or(FileInfo{})},
                    standard_output(sys, out.value_or(FileInfo{}), line_ends)};
    if (const Failure failed = unknown_offset(streams)) {
        return report(sys, failed);
    }
    if (const Failure refused = refuse_writes_into_unread_input(sys, streams)) {
        return report(sys, refused);
    }
    streams.out.in_place = edits_in_place(streams);
    const Resources resources{sizes, memory};
    enlarge_pipe(sys, streams.in, resources.sizes.pipe_size);
    enlarge_pipe(sys, streams.out, resources.sizes.pipe_size);
    Failure failure = remove_line(streams, parse_line_number(argument), resources);
    if (!failure && streams.out.in_place) {
        failure = cut_in_place(streams);
    }
    return failure ? report(sys, failure) : 0;
}

}  // namespace dropline
