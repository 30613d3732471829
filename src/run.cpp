// Argument handling, the choice of strategy, and the reporting of failures.
#include "run.hpp"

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
    const std::string_view what = failure.kind == Failure::Kind::reading
                                      ? "dropline: error reading 'standard input': "
                                      : "dropline: error writing 'standard output': ";
    const std::string_view reason = std::strerror(failure.code.value());
    char message[512];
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

Failure remove_line(SystemCalls& sys, Reallocate reallocate, const LineNumber& line) noexcept {
    const Streams streams{sys, kStdin, kStdout};
    const BufferSizes sizes = default_buffer_sizes();
    // Larger pipe buffers mean fewer, larger transfers and fewer wake-ups on both sides. The
    // request is advice: a refusal, or a descriptor that is no pipe, changes nothing.
    for (const int fd : {kStdin, kStdout}) {
        FileInfo info;
        if (sys.describe(fd, info) == 0 && info.kind == FileKind::pipe) {
            (void)sys.set_pipe_size(fd, sizes.pipe_size);
        }
    }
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
    FileInfo info;
    if (sys.describe(kStdout, info) != 0 && errno == EBADF) {
        return report(sys, Failure::writing(EBADF));
    }
    const Failure failure = remove_line(sys, reallocate, parse_line_number(argv[1]));
    return failure ? report(sys, failure) : 0;
}

}  // namespace dropline
