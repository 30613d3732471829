// Argument handling, the choice of strategy, and the reporting of failures.
#include "run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "buffer_sizes.hpp"
#include "line_number.hpp"
#include "removal.hpp"
#include "streams.hpp"

namespace dropline {

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Prints the usage line on standard output. The status is its length with the lowest bit set,
// or -1 when it cannot be written.
int usage(SystemCalls& sys, const char* program) noexcept {
    try {
        std::string line = program != nullptr ? program : "dropline";
        line += " {line_number}\n";
        if (write_all(sys, kStdout, line)) {
            return -1;
        }
        return static_cast<int>(line.size()) | 1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Reports a failure on standard error in one write and returns the exit status for it.
int report(SystemCalls& sys, const Failure& failure) noexcept {
    if (failure.kind == Failure::Kind::out_of_memory) {
        const bool written = !write_all(sys, kStderr, std::string_view{"  X_X\n"});
        return written ? 1 : -1;
    }
    const std::string_view what =
        failure.kind == Failure::Kind::reading   ? "dropline: error reading 'standard input': "
        : failure.kind == Failure::Kind::writing ? "dropline: error writing 'standard output': "
                                                 : "dropline: ";
    char message[512];
    std::size_t length = 0;
    try {
        const std::string reason = failure.code.message();
        for (const std::string_view part :
             {what, std::string_view{reason}, std::string_view{"\n"}}) {
            const std::size_t take = std::min(part.size(), sizeof message - 1 - length);
            std::memcpy(message + length, part.data(), take);
            length += take;
        }
    } catch (const std::bad_alloc&) {
        length = 0;
    }
    if (length == sizeof message - 1) {
        message[length - 1] = '\n';
    }
    (void)write_all(sys, kStderr, std::string_view{message, length});
    return 1;
}

// Describes a descriptor; one that cannot be described is of no kind that the program uses.
FileInfo describe(SystemCalls& sys, int fd) noexcept {
    FileInfo info;
    if (sys.describe(fd, info) != 0) {
        info = {};
    }
    return info;
}

// True when the output is the input file and a write could land on bytes not yet read: the
// output is opened for appending, or its offset lies past the input's. Copying would then
// read its own output and never end.
bool writes_into_unread_input(SystemCalls& sys, const Streams& streams) noexcept {
    const FileInfo& in = streams.in.info;
    const FileInfo& out = streams.out.info;
    if (in.kind != FileKind::regular || out.kind != FileKind::regular || in.device != out.device ||
        in.inode != out.inode) {
        return false;
    }
    return out.append || sys.seek(streams.out.fd, 0, Whence::current) >
                             sys.seek(streams.in.fd, 0, Whence::current);
}

// Larger pipe buffers mean fewer, larger transfers and fewer wake-ups on both sides. The request
// is advice: a refusal changes nothing, and a buffer that is already larger is left alone.
void enlarge_pipe(SystemCalls& sys, const Stream& stream, std::size_t size) noexcept {
    if (stream.info.kind != FileKind::pipe) {
        return;
    }
    const int current = sys.pipe_size(stream.fd);
    if (current >= 0 && static_cast<std::size_t>(current) < size) {
        (void)sys.set_pipe_size(stream.fd, size);
    }
}

Failure remove_line(const Streams& streams, Reallocate reallocate,
                    const LineNumber& line) noexcept {
    const BufferSizes sizes = default_buffer_sizes();
    enlarge_pipe(streams.sys, streams.in, sizes.pipe_size);
    enlarge_pipe(streams.sys, streams.out, sizes.pipe_size);
    // A saturated number names no line of any real input.
    if (line.saturated || line.value >= 0) {
        const auto target = line.saturated ? 0 : static_cast<std::uint64_t>(line.value);
        bool suitable = false;
        Failure failure = remove_forward_seeking(streams, target, sizes, suitable);
        return suitable ? failure : remove_forward(streams, target, sizes);
    }
    const std::uint64_t distance = 0 - static_cast<std::uint64_t>(line.value);
    bool suitable = false;
    Failure failure = remove_backward_seeking(streams, distance, sizes, suitable);
    if (suitable) {
        return failure;
    }
    return remove_backward_streaming(streams, distance, sizes, reallocate);
}

}  // namespace

int run(int argc, const char* const* argv, SystemCalls& sys, Reallocate reallocate) noexcept {
    if (argc != 2) {
        return usage(sys, argc > 0 ? argv[0] : nullptr);
    }
    // A closed standard output fails even when there is nothing to write.
    FileInfo out;
    if (sys.describe(kStdout, out) != 0) {
        if (errno == EBADF) {
            return report(sys, Failure::writing(EBADF));
        }
        out = {};
    }
    const Streams streams{sys, {kStdin, describe(sys, kStdin)}, {kStdout, out}};
    if (writes_into_unread_input(sys, streams)) {
        return report(sys, Failure::input_is_output());
    }
    const Failure failure = remove_line(streams, reallocate, parse_line_number(argv[1]));
    return failure ? report(sys, failure) : 0;
}

}  // namespace dropline
