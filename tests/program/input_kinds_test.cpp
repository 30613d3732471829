// The real binary on inputs that the kernel reads in its own units: sockets of records, and
// files opened for direct I/O.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "model.hpp"
#include "process.hpp"
#include "same_bytes.hpp"

namespace dropline::testing {
namespace {

const std::string kReadError = "dropline: error reading 'standard input': ";

// Lines of every length from 1 to 11 bytes, `size` bytes of them or a little more, and a last
// line without a newline.
std::string mixed_lines(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += std::to_string(i) + std::string(i % 7, '.') + "\n";
    }
    return text + "end";
}

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// Runs the binary on `in` with its output and errors to files.
Ran run_on(const std::string& number, int in) {
    TempDir dir;
    const int out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) {
        throw std::runtime_error("cannot open the output files");
    }
    Launch options({"dropline", number}, in, out, err);
    options.timeout_seconds = 60;
    const int status = launch(options);
    close(out);
    close(err);
    return {status, read_file(dir.path("out")), read_file(dir.path("err"))};
}

// A socket of records hands over one record a read and drops the part that the read has no room
// for. Every read is given room for a whole read block, counting from the start and from the
// end, so records up to that size pass whole; a longer record is a read failure, never bytes
// lost with a status of 0.
TEST(EndToEndInputs, SocketsOfRecordsLoseNoPartOfARecord) {
    if (testing_windows_build()) {
        GTEST_SKIP() << "a POSIX socket is no input of the Windows program";
    }
    const BufferSizes sizes = default_buffer_sizes();
    // Long enough to fill several blocks of the line window, so that reads meet their ends.
    const std::string input = mixed_lines(2 * sizes.window_block + 4 * sizes.io_block);
    const struct {
        const char* name;
        std::size_t record;
        bool whole;
    } cases[] = {
        {"records of two pipe packets", 2 * sizes.least_read, true},
        {"records of a read block", sizes.io_block, true},
        {"records a byte longer than a read block", sizes.io_block + 1, false},
    };
    for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
        for (const auto& c : cases) {
            for (const std::string number : {"1", "0", "-1", "-2"}) {
                const std::string where =
                    std::string(type == SOCK_DGRAM ? "datagrams, " : "") + c.name + ", N=" + number;
                int pair[2];
                ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
                const int feed = pair[0];
                const int in = pair[1];
                const int wanted = static_cast<int>(4 * sizes.io_block);
                int granted = 0;
                socklen_t length = sizeof granted;
                if (setsockopt(feed, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) != 0 ||
                    getsockopt(feed, SOL_SOCKET, SO_SNDBUF, &granted, &length) != 0 ||
                    static_cast<std::size_t>(granted) < 2 * sizes.io_block) {
                    close(feed);
                    close(in);
                    GTEST_SKIP() << "a socket's send buffer cannot hold a record of "
                                 << sizes.io_block + 1 << " bytes here";
                }
                // Sends wait a little at a time, so that the sender gives up once a run that
                // failed has ended.
                const timeval wait{.tv_sec = 0, .tv_usec = 20000};
                ASSERT_EQ(setsockopt(feed, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait), 0);
                std::atomic<bool> ended{false};
                std::thread feeder([&] {
                    for (std::size_t at = 0; at < input.size();) {
                        const std::size_t size = std::min(c.record, input.size() - at);
                        const ssize_t sent = send(feed, input.data() + at, size, MSG_NOSIGNAL);
                        if (sent == static_cast<ssize_t>(size)) {
                            at += size;
                        } else if (sent >= 0 || (errno != EAGAIN && errno != EINTR) || ended) {
                            return;
                        }
                    }
                    // A datagram socket has no end of input for its peer to send: the reading
                    // end is shut down, which ends the input once the queued records are read.
                    shutdown(type == SOCK_DGRAM ? in : feed,
                             type == SOCK_DGRAM ? SHUT_RD : SHUT_WR);
                });
                const Ran run = run_on(number, in);
                ended = true;
                feeder.join();
                close(feed);
                close(in);
                const std::string expected = drop_line_model(input, std::stoll(number));
                EXPECT_EQ(run.status, c.whole ? 0 : 1) << where;
                EXPECT_EQ(run.err, c.whole ? "" : kReadError + "Message too long\n") << where;
                EXPECT_TRUE(
                    same_bytes(run.out, c.whole ? expected : expected.substr(0, run.out.size())))
                    << where;
            }
        }
    }
}

}  // namespace
}  // namespace dropline::testing
