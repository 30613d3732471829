// The real binary on inputs that the kernel reads in its own units: sockets of records, files
// opened for direct I/O, and pipes whose writer uses packets.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "lines.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "packet_writer.hpp"
#include "process.hpp"
#include "same_bytes.hpp"
#include "users.hpp"

namespace dropline::testing {
namespace {

// Lines of every length from 1 to 11 bytes, `size` bytes of them or a little more, and a last
// line without a newline.
std::string mixed_lines(std::size_t size) {
    return make_lines({.word = "",
                       .extra = [](int i) { return static_cast<std::size_t>(i % 7); },
                       .at_least = size,
                       .tail = "end"});
}

struct Ran {
    int status;
    std::string out;
    std::string err;
};

enum class Sink { file, pipe, null_device };

// Runs the binary on `in` with its output to a file, a pipe (read `reads` bytes at a time) or
// /dev/null, and its errors to a file; with `descriptors`, at most that many open (0: as the test
// has it).
Ran run_on(const std::string& number, int in, Sink sink = Sink::file, std::size_t reads = 65536,
           int descriptors = 0) {
    TempDir dir;
    int fds[2] = {-1, -1};
    if (sink == Sink::pipe) {
        open_pipe(fds);
    }
    const int out = sink == Sink::pipe   ? fds[1]
                    : sink == Sink::file ? open(dir.path("out").c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                         : open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) {
        throw std::runtime_error("cannot open the output files");
    }
    std::string collected;
    std::thread collector([&] {
        char buffer[65536];
        ssize_t n = 0;
        while (sink == Sink::pipe &&
               (n = read(fds[0], buffer, std::min(sizeof buffer, reads))) > 0) {
            collected.append(buffer, static_cast<std::size_t>(n));
        }
    });
    Launch options({"dropline", number}, in, out, err);
    options.timeout_seconds = 60;
    options.descriptor_limit = descriptors;
    // No run may write more than its input.
    options.file_size_limit = std::int64_t{64} << 20;
    const int status = launch(options);
    close(out);
    close(err);
    collector.join();
    if (sink == Sink::pipe) {
        close(fds[0]);
    }
    return {status, sink == Sink::pipe ? collected : read_file(dir.path("out")),
            read_file(dir.path("err"))};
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
        {"records shorter than a read block", 2 * sizes.least_read, true},
        {"records of a read block", sizes.io_block, true},
        {"records a byte longer than a read block", sizes.io_block + 1, false},
    };
    for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
        for (const auto& c : cases) {
            for (const std::string number : {"1", "0", "-1", "-2"}) {
                const std::string where =
                    std::string(type == SOCK_DGRAM ? "datagrams, " : "") + c.name + ", N=" + number;
                int pair[2];
                ASSERT_EQ(socketpair(AF_UNIX, type, 0, pair), 0);
                for (const int end : pair) {
                    ASSERT_EQ(fcntl(end, F_SETFD, FD_CLOEXEC), 0);
                }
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
                EXPECT_EQ(run.err, c.whole ? "" : read_error(EMSGSIZE)) << where;
                EXPECT_TRUE(
                    same_bytes(run.out, c.whole ? expected : expected.substr(0, run.out.size())))
                    << where;
            }
        }
    }
}

// A file opened for direct I/O takes only reads of whole units of its device's blocks, into
// aligned buffers and at aligned offsets: it is copied as cat copies it, counted from the start
// and from the end, into a file (copy_file_range, which the kernel refuses for a part that is no
// whole unit), /dev/null (sendfile, likewise) and a pipe (reads and writes), from its start and
// from an offset of a whole unit. Counting from the end it is read at explicit offsets, so an
// offset within a unit serves too.
TEST(EndToEndInputs, AFileOpenedForDirectIoIsCopiedAsCatCopiesIt) {
    if (!platform_makes_linux_calls()) {
        GTEST_SKIP() << "direct I/O is read in whole units by the Linux platform only";
    }
    const std::string input =
        mixed_lines(3 * std::max(default_buffer_sizes().io_block, kDirectUnit) + 5000);
    ASSERT_NE(input.size() % kDirectUnit, 0U);
    const std::size_t lines =
        static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    const std::string middle = std::to_string(lines / 2);
    TempDir dir;
    const std::string path = dir.write("in", input);
    const int probe = open(path.c_str(), O_RDONLY | kDirectIo | O_CLOEXEC);
    if (probe < 0) {
        GTEST_SKIP() << "the file system of " << path
                     << " refuses O_DIRECT: " << std::strerror(errno);
    }
    close(probe);
    for (const std::size_t offset : {std::size_t{0}, kDirectUnit, std::size_t{8}}) {
        for (const Sink sink : {Sink::file, Sink::pipe, Sink::null_device}) {
            for (const std::string& number : {std::string("1"), std::string("0"), std::string("-1"),
                                              std::string("-2"), middle, "-" + middle}) {
                if (offset % kDirectUnit != 0 && number[0] != '-') {
                    continue;  // read at the file's offset, which the kernel may refuse
                }
                const char* const sinks[] = {"a file", "a pipe", "/dev/null"};
                const std::string where = "offset " + std::to_string(offset) + ", into " +
                                          sinks[static_cast<int>(sink)] + ", N=" + number;
                const int in = open(path.c_str(), O_RDONLY | kDirectIo | O_CLOEXEC);
                ASSERT_GE(in, 0) << where;
                ASSERT_EQ(lseek(in, static_cast<off_t>(offset), SEEK_SET),
                          static_cast<off_t>(offset));
                const Ran run = run_on(number, in, sink);
                close(in);
                EXPECT_EQ(run.status, 0) << where;
                EXPECT_EQ(run.err, "") << where;
                if (sink != Sink::null_device) {
                    EXPECT_TRUE(same_bytes(
                        run.out, drop_line_model(input.substr(offset), std::stoll(number))))
                        << where;
                }
            }
        }
    }
}

// A pipe whose writer uses packets (O_DIRECT) hands a reader at most one packet a read and drops
// what the read has no room for, and the marks go with the bytes wherever they are spliced. The
// reading end does not show them, and the writer may take them up at any time. Whatever the
// input's writer did, a reader of the output that reads 1000 bytes at a time gets every byte.
TEST(EndToEndInputs, APacketModeInputPipeLosesNothingForAReaderOfSmallReads) {
#if !defined(__linux__)
    GTEST_SKIP() << "packet-mode pipes are Linux's";
#endif
    if (testing_windows_build()) {
        GTEST_SKIP() << "a POSIX pipe in packet mode is no input of the Windows program";
    }
    if (default_buffer_sizes().least_read < kPipePacket) {
        GTEST_SKIP() << "reads of this build have no room for a whole packet";
    }
    // The writer's writes, 4096 bytes at most a write.
    std::vector<PipeWrite> few_packets;
    const std::string lines = mixed_lines(16384).substr(0, 16384);
    for (std::size_t at = 0; at < lines.size(); at += kPipePacket) {
        few_packets.push_back({lines.substr(at, kPipePacket), true});
    }
    std::vector<PipeWrite> many_packets;
    const std::string more_lines = mixed_lines(std::size_t{1} << 20);
    for (std::size_t at = 0; at < more_lines.size(); at += kPipePacket) {
        many_packets.push_back({more_lines.substr(at, kPipePacket), true});
    }
    // A look of the whole input sees plain bytes and then one packet, which holds a line longer
    // than the reader's reads and the last line.
    const std::vector<PipeWrite> plain_then_a_packet = {
        {std::string(8191, 'a') + "\n", false}, {std::string(2499, 'b') + "\n" + "last\n", true}};
    const struct {
        const char* name;
        const std::vector<PipeWrite>& writes;
        bool while_it_runs;  // written as the program reads, else all before it starts
    } cases[] = {
        {"packets", few_packets, false},
        {"packets written while it runs", many_packets, true},
        {"plain bytes and then a packet", plain_then_a_packet, false},
    };
    for (const auto& c : cases) {
        std::string input;
        for (const PipeWrite& write : c.writes) {
            input += write.bytes;
        }
        for (const std::string number : {"0", "2", "-1"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            int fds[2];
            open_pipe(fds);
            const auto write_all = [&c, fds] {
                const bool done = write_switching(fds[1], c.writes, kPipePacket);
                close(fds[1]);
                return done;
            };
            bool written = false;
            std::thread writer;
            if (c.while_it_runs) {
                writer = std::thread([&] { written = write_all(); });
            } else {
                written = write_all();
            }
            const Ran run = run_on(number, fds[0], Sink::pipe, 1000);
            if (writer.joinable()) {
                writer.join();
            }
            close(fds[0]);
            ASSERT_TRUE(written) << where << ": " << std::strerror(errno);
            EXPECT_EQ(run.status, 0) << where;
            EXPECT_EQ(run.err, "") << where;
            EXPECT_TRUE(same_bytes(run.out, drop_line_model(input, std::stoll(number)))) << where;
        }
    }
}

// Runs the binary on a pipe made with pipe2(O_DIRECT), of `pipe_size` bytes, that `writes` go
// into, all before it starts or while it runs, with its output read `reads` bytes at a time.
// Sets `skipped` where the pipe cannot be given that size.
Ran run_on_writes(const std::string& number, const std::vector<PipeWrite>& writes,
                  std::size_t pipe_size, bool while_it_runs, std::size_t reads, bool& skipped,
                  int descriptors = 0) {
    int fds[2];
    open_pipe(fds, true);
#if defined(F_SETPIPE_SZ)
    skipped = fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(pipe_size)) < 0;
#else
    skipped = true;  // only Linux sets the size of a pipe
#endif
    Ran run{-1, "", ""};
    if (!skipped) {
        bool written = false;
        int error = 0;
        const auto feed = [&] {
            written = write_switching(fds[1], writes);
            error = errno;
            close(fds[1]);
        };
        std::thread writer;
        if (while_it_runs) {
            writer = std::thread(feed);
        } else {
            feed();
        }
        run = run_on(number, fds[0], Sink::pipe, reads, descriptors);
        if (writer.joinable()) {
            writer.join();
        }
        if (!written) {
            run.err += std::string("(the writer failed: ") + std::strerror(error) + ")";
        }
    } else {
        close(fds[1]);
    }
    close(fds[0]);
    return run;
}

// Why the rows of packet-mode writers through the look cannot run here, or nothing.
std::string packet_rows_cannot_run() {
    if (!platform_makes_linux_calls()) {
        return "packet-mode pipes and the looks into them are Linux's";
    }
    if (default_buffer_sizes().least_read < kPipePacket) {
        return "reads of this build have no room for a whole packet";
    }
    return "";
}

// The first seed of a seeded round: DROPLINE_PACKET_SEED, or a random one.
std::uint64_t first_packet_seed() {
    const char* given = std::getenv("DROPLINE_PACKET_SEED");
    return given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
}

// A writer that sends packets and then plain bytes, all before the first look, or while the
// program runs: the packets lie in the front of what a look takes in and does not read back,
// and a splice of them into the output pipe would carry their marks to a reader of 1000-byte
// reads, which would lose the rest of each. Into a pipe of 1 MiB, N packets of 4095 'x' and a
// newline, and then PLAIN bytes of lines.
TEST(EndToEndInputs, PacketsBeforePlainBytesReachAReaderOfSmallReadsWhole) {
    if (const std::string why = packet_rows_cannot_run(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const struct {
        std::size_t packets;
        std::size_t plain;
    } cases[] = {{1, 8192}, {64, 65536}, {8, 16384}};
    for (const auto& c : cases) {
        std::vector<PipeWrite> writes;
        std::string input;
        for (std::size_t i = 0; i < c.packets; ++i) {
            writes.push_back({std::string(kPipePacket - 1, 'x') + "\n", true});
        }
        writes.push_back({mixed_lines(c.plain).substr(0, c.plain), false});
        for (const PipeWrite& write : writes) {
            input += write.bytes;
        }
        for (const bool while_it_runs : {false, true}) {
            for (const std::string number : {"0", "1", "-1", "2"}) {
                const std::string where = std::to_string(c.packets) + " packets, " +
                                          std::to_string(c.plain) + " plain bytes" +
                                          (while_it_runs ? " written while it runs" : "") +
                                          ", N=" + number;
                bool skipped = false;
                const Ran run = run_on_writes(number, writes, std::size_t{1} << 20, while_it_runs,
                                              1000, skipped);
                if (skipped) {
                    GTEST_SKIP() << "a pipe of 1 MiB cannot be had: " << std::strerror(errno);
                }
                EXPECT_EQ(run.status, 0) << where;
                EXPECT_EQ(run.err, "") << where;
                EXPECT_TRUE(same_bytes(run.out, drop_line_model(input, std::stoll(number))))
                    << where;
            }
        }
    }
}

// A draw below `bound`. Every bound is small, so a draw fits a size on 32 bits too.
std::size_t draw_below(std::mt19937_64& random, std::uint64_t bound) {
    return static_cast<std::size_t>(random() % bound);
}

// A writer's writes for a seeded round, until they hold `least` bytes and a random part of
// `spread` more, which `input` gets: writes of 1 byte to 24 KiB of numbered lines, packets or
// plain from a first draw and switched before each write with a chance of 1 in 20, and a sleep
// of up to 3 ms after one in 8.
std::vector<PipeWrite> switching_writes(std::mt19937_64& random, std::size_t least,
                                        std::size_t spread, std::string& input) {
    const auto below = [&random](std::uint64_t bound) { return draw_below(random, bound); };
    std::vector<PipeWrite> writes;
    bool packets = below(2) == 0;
    const std::size_t total = least + below(spread);
    std::size_t line = 0;
    while (input.size() < total) {
        if (below(20) == 0) {
            packets = !packets;
        }
        // Lengths spread over every scale from 1 byte to 24 KiB.
        const std::size_t length =
            std::size_t{1} + below(std::size_t{1} << below(15)) + below(2) * below(24576) / 2;
        std::string bytes;
        while (bytes.size() < length) {
            bytes += std::to_string(line++) + std::string(below(90), '.') + "\n";
        }
        bytes.resize(length);
        const unsigned sleep_us = below(8) == 0 ? static_cast<unsigned>(below(3000)) : 0;
        input += bytes;
        writes.push_back({std::move(bytes), packets, sleep_us});
    }
    return writes;
}

// One seeded run of such writers for `number`, through an input pipe of 4 KiB or 1 MiB and to a
// reader of 1000 bytes or 64 KiB, as `random` draws them: a run that does not give the model's
// bytes with status 0 counts in `failed`, and the first five are reported with their seed.
// False where the pipe's size (in `pipe_size`) cannot be had.
bool switching_run_gives_the_model(std::mt19937_64& random, std::uint64_t seed,
                                   const std::string& number, const std::vector<PipeWrite>& writes,
                                   const std::string& input, int& failed, std::size_t& pipe_size,
                                   int descriptors = 0) {
    pipe_size = draw_below(random, 2) == 0 ? 4096 : std::size_t{1} << 20;
    const std::size_t reads = draw_below(random, 2) == 0 ? 1000 : 65536;
    bool skipped = false;
    const Ran run = run_on_writes(number, writes, pipe_size, true, reads, skipped, descriptors);
    if (skipped) {
        return false;
    }
    const std::string expected = drop_line_model(input, std::stoll(number));
    if ((run.status != 0 || !run.err.empty() || run.out != expected) && ++failed <= 5) {
        ADD_FAILURE() << "seed " << seed << ": N=" << number << ", " << input.size() << " bytes in "
                      << writes.size() << " writes, a pipe of " << pipe_size << ", reads of "
                      << reads << ": status " << run.status << ", " << run.out.size()
                      << " bytes out of " << expected.size() << " " << run.err;
    }
    return true;
}

// A seeded round of `runs` writers that switch packets on and off as they write (writes of 1 byte
// to 24 KiB of lines, a switch before each with a chance of 1 in 20, 1 in 2 for the first, short
// sleeps), each run for one of `numbers` with at most `descriptors` open (0: as the test has
// them); false where a pipe of the size a run drew cannot be had, and the test is to skip.
bool switching_round_loses_nothing(int runs, const std::vector<std::string>& numbers,
                                   int descriptors = 0) {
    const std::uint64_t first = first_packet_seed();
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        const std::uint64_t seed = first + static_cast<std::uint64_t>(i);
        std::mt19937_64 random(seed);
        std::string input;
        const std::vector<PipeWrite> writes = switching_writes(random, 4096, 200000, input);
        const std::string& number = numbers[draw_below(random, numbers.size())];
        std::size_t pipe_size = 0;
        if (!switching_run_gives_the_model(random, seed, number, writes, input, failed, pipe_size,
                                           descriptors)) {
            return false;
        }
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " runs from seed " << first;
    return true;
}

// A random round of such writers, an input pipe of 4 KiB or 1 MiB, and readers of 1000 bytes or
// 64 KiB. No run may lose or change a byte. Each run's seed is printed where it fails;
// DROPLINE_PACKET_SEED sets the first (a run that failed may need the timing it had to fail
// again).
TEST(EndToEndInputs, WritersThatSwitchPacketsOnAndOffLoseNothing) {
    if (const std::string why = packet_rows_cannot_run(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!switching_round_loses_nothing(300, {"0", "1", "2", "-1", "-2", "-1000", "5000"})) {
        GTEST_SKIP() << "a pipe of the size drawn cannot be had";
    }
}

// Why the rows of a program with too few descriptors for a pipe of its own cannot run here, or
// nothing: an emulator or a wrapper that runs the program needs descriptors of its own.
std::string few_descriptors_cannot_run() {
    if (!platform_makes_linux_calls()) {
        return "packet-mode pipes and pipes of the run's own are Linux's";
    }
    if (!emulator().empty() || !wrapper_from_environment().empty()) {
        return "the emulator or wrapper that runs the program needs descriptors of its own";
    }
#if defined(DROPLINE_TEST_SANITIZED)
    return "the sanitizers' runtime in the program needs descriptors of its own";
#endif
    return "";
}

// The same writers where the run has no descriptors left for the socket pair that strips packet
// marks: no look is had, the input is read and written, and nothing is lost either. Four
// descriptors: the three streams and one more.
TEST(EndToEndInputs, WritersThatSwitchPacketsOnAndOffLoseNothingWithoutTheSocketPair) {
    if (const std::string why = packet_rows_cannot_run(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = few_descriptors_cannot_run(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!switching_round_loses_nothing(60, {"0", "1", "-1", "-2", "-1000", "5000"}, 4)) {
        GTEST_SKIP() << "a pipe of the size drawn cannot be had";
    }
}

// The same writers after two or three looks' worth of plain lines, far back enough that the
// window is held in pipes of the run's own by then: the packets pass the hop into them like
// any other bytes. Fewer
// runs: each is some MiB. DROPLINE_PACKET_SEED sets the first seed here too.
TEST(EndToEndInputs, WritersThatSwitchPacketsOnAndOffLoseNothingFromAWindowHeldInPipes) {
    if (const std::string why = packet_rows_cannot_run(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::uint64_t first = first_packet_seed();
    const std::size_t look = default_buffer_sizes().look_chunk;
    constexpr int kRuns = 40;
    int failed = 0;
    for (int i = 0; i < kRuns; ++i) {
        const std::uint64_t seed = first + static_cast<std::uint64_t>(i);
        std::mt19937_64 random(seed);
        const auto below = [&random](std::uint64_t bound) { return draw_below(random, bound); };
        // Plain lines first, of 50 bytes on average, until the window is held in pipes.
        std::string input =
            make_lines({.count = static_cast<int>((2 * look + below(look)) / 50),
                        .word = "",
                        .extra = [](int line) { return static_cast<std::size_t>(line % 90); }});
        std::vector<PipeWrite> writes;
        for (std::size_t at = 0; at < input.size(); at += 24576) {
            writes.push_back({input.substr(at, 24576), false, 0});
        }
        const std::vector<PipeWrite> switching = switching_writes(random, look, 2 * look, input);
        writes.insert(writes.end(), switching.begin(), switching.end());
        // Lines of 50 bytes on average: a window of 1 MiB, of 5 MiB, and of all the input.
        const std::string numbers[] = {"-20000", "-100000", "-1000000000"};
        const std::string& number = numbers[below(std::size(numbers))];
        std::size_t pipe_size = 0;
        if (!switching_run_gives_the_model(random, seed, number, writes, input, failed,
                                           pipe_size)) {
            GTEST_SKIP() << "a pipe of " << pipe_size << " bytes cannot be had";
        }
    }
    EXPECT_EQ(failed, 0) << "of " << kRuns << " runs from seed " << first;
}

// Numbered lines of exactly `size` bytes, from line `line` on, which it moves past: the last may
// go on in the bytes that follow.
std::string lines_of_size(std::size_t size, std::size_t& line) {
    std::string bytes;
    while (bytes.size() < size) {
        bytes += std::to_string(line) + std::string(line % 37, '.') + "\n";
        ++line;
    }
    bytes.resize(size);
    return bytes;
}

// The writes of a writer that switches packets on and off, for a program that reads the input
// pipe itself: first `room` bytes of plain lines but 100, and a packet, which a first read of
// `room` bytes would cut; then, until `input` holds `total` bytes, plain runs of 28 to 36 KiB
// drawn from `seed`, each followed by a packet, which the reads that end a block of the line
// window, of 32 KiB and more, may cut. Every packet is a whole PIPE_BUF.
std::vector<PipeWrite> writes_into_plain_reads(std::uint64_t seed, std::size_t room,
                                               std::size_t total, std::string& input) {
    std::mt19937_64 random(seed);
    std::size_t line = 0;
    std::vector<PipeWrite> writes;
    // A tiny build's rooms are far below a packet: any read of a plain run cuts the packet after.
    std::size_t plain = room > 100 ? room - 100 : 1;
    while (input.size() < total) {
        writes.push_back({lines_of_size(plain, line), false});
        writes.push_back({lines_of_size(kPipePacket, line), true});
        input += writes[writes.size() - 2].bytes + writes.back().bytes;
        plain = 28672 + draw_below(random, 8192);
    }
    return writes;
}

// Writes `writes` into `fd`, switching packets as each asks, first without waiting until the
// pipe is full, so that the program's first read finds it full, and then on a thread, which it
// returns, as the program reads. The thread closes `fd` at the end, or where a write fails.
std::thread fill_then_feed(int fd, const std::vector<PipeWrite>& writes) {
    const int flags = fcntl(fd, F_GETFL);
    std::size_t next = 0;
    std::size_t at = 0;  // of writes[next]
    if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        for (; next < writes.size(); ++next, at = 0) {
            const PipeWrite& write = writes[next];
            if (!set_packets(fd, write.packets)) {
                break;
            }
            for (ssize_t n = 0; at < write.bytes.size(); at += static_cast<std::size_t>(n)) {
                if ((n = ::write(fd, write.bytes.data() + at, write.bytes.size() - at)) <= 0) {
                    break;
                }
            }
            if (at < write.bytes.size()) {
                break;
            }
        }
        (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return std::thread([fd, &writes, next, at] {
        if (next < writes.size()) {
            std::vector<PipeWrite> rest(writes.begin() + static_cast<std::ptrdiff_t>(next),
                                        writes.end());
            rest.front().bytes.erase(0, at);
            (void)write_switching(fd, rest);
        }
        close(fd);
    });
}

// Gives the pipe `fds` 1 MiB; false, with errno, where it cannot have it.
bool sized_to_1_mib(const int* fds) {
#if defined(F_SETPIPE_SZ)
    if (fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= 0) {
        return true;
    }
#else
    errno = ENOSYS;  // only Linux sets the size of a pipe
#endif
    close(fds[0]);
    close(fds[1]);
    return false;
}

// The inputs of the rows whose program reads its input pipe itself: counted from the start, the
// first plain bytes take a read block but 100; counted from the end, a block of the window but
// 100. 16 MiB each, enough for a window's block to end inside a packet now and then; in a tiny
// build, whose every read is a few bytes, 256 KiB.
struct ReadItselfInputs {
    ReadItselfInputs() {
        const BufferSizes sizes = default_buffer_sizes();
        const std::size_t total =
            sizes.io_block < kPipePacket ? std::size_t{256} << 10 : std::size_t{16} << 20;
        forward_writes = writes_into_plain_reads(39, sizes.io_block, total, forward);
        backward_writes = writes_into_plain_reads(39, sizes.window_block, total, backward);
    }

    // Runs `number` on the pipe `fds` of 1 MiB, which it closes, into `sink` (a pipe read 1000
    // bytes at a time, or a file), with `descriptors` at most (0: as the test has them), while
    // a writer keeps the pipe full. What went wrong, or nothing.
    std::string run(const std::string& number, const int* fds, Sink sink, int descriptors) const {
        const bool from_start = number[0] != '-';
        const std::string& input = from_start ? forward : backward;
        std::thread writer = fill_then_feed(fds[1], from_start ? forward_writes : backward_writes);
        const Ran ran = run_on(number, fds[0], sink, 1000, descriptors);
        // A writer that still waits finds no reader, and stops.
        close(fds[0]);
        writer.join();
        const std::string expected = drop_line_model(input, std::stoll(number));
        if (ran.status == 0 && ran.err.empty() && ran.out == expected) {
            return "";
        }
        return "status " + std::to_string(ran.status) + ", " + ran.err +
               std::to_string(ran.out.size()) + " bytes of " + std::to_string(expected.size()) +
               (same_bytes(ran.out, expected) ? "" : " (not the model's)");
    }

    std::string forward;
    std::vector<PipeWrite> forward_writes;
    std::string backward;
    std::vector<PipeWrite> backward_writes;
};

// With too few descriptors for a pipe of its own (the three standard streams and one more), or
// for the /dev/null that its reads through one drop the input's bytes into (and two more), the
// program reads the input pipe itself, which it has given 1 MiB. A writer switches packets on
// and off, and keeps that pipe full; a read with less room than the pipe holds that runs from
// plain bytes into a packet would lose the packet's rest. Each run gives the model's bytes,
// counted from the start and from the end, into a pipe read 1000 bytes at a time and into a
// file.
TEST(EndToEndInputs, APipeReadWithoutAPipeOfItsOwnLosesNoPartOfAPacket) {
    if (const std::string why = few_descriptors_cannot_run(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ReadItselfInputs inputs;
    for (const int descriptors : {4, 5}) {
        for (const std::string number : {"0", "1", "-1", "-2", "-1000"}) {
            for (const Sink sink : {Sink::pipe, Sink::file}) {
                const std::string where = std::to_string(descriptors) +
                                          " descriptors, N=" + number +
                                          (sink == Sink::pipe ? ", a pipe" : ", a file");
                int fds[2];
                open_pipe(fds);
                if (!sized_to_1_mib(fds)) {
                    GTEST_SKIP() << "a pipe of 1 MiB cannot be had: " << std::strerror(errno);
                }
                const std::string wrong = inputs.run(number, fds, sink, descriptors);
                EXPECT_EQ(wrong, "") << where;
            }
        }
    }
}

// In a process of its own, as `uid`: the user's pipe budget is used up with pipes of 1 MiB, so
// that a new pipe of the user's gets two pages and no size; then each of `rows` runs on its
// input pipe (made by another user, of 1 MiB). What went wrong, or "skip: " and why.
std::string read_with_the_budget_used_up(uid_t uid, const ReadItselfInputs& inputs,
                                         std::vector<std::pair<std::string, int*>>& rows,
                                         Sink sink) {
#if !defined(F_SETPIPE_SZ)
    (void)uid;
    (void)inputs;
    (void)rows;
    (void)sink;
    return "skip: only Linux sets the size of a pipe";
#else
    if (setgid(uid) != 0 || setuid(uid) != 0) {
        return std::string("skip: cannot run as user ") + std::to_string(uid) + ": " +
               std::strerror(errno);
    }
    if (access(binary_path(), X_OK) != 0) {
        return std::string("skip: this user cannot run ") + binary_path() + ": " +
               std::strerror(errno);
    }
    std::vector<int> held;
    for (int fds[2]; pipe(fds) == 0;) {
        held.insert(held.end(), {fds[0], fds[1]});
        if (fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < 0) {
            break;
        }
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return std::string("skip: no pipe: ") + std::strerror(errno);
    }
    const int size = fcntl(fds[1], F_GETPIPE_SZ);
    const bool refused = fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < 0;
    close(fds[0]);
    close(fds[1]);
    if (size >= 65536 || !refused) {
        return "skip: the user's pipes keep their size (" + std::to_string(size) + " bytes)";
    }
    std::string wrong;
    for (auto& [number, input] : rows) {
        const std::string failed = inputs.run(number, input, sink, 0);
        if (!failed.empty()) {
            wrong += "N=" + number + ": " + failed + "; ";
        }
    }
    for (const int fd : held) {
        close(fd);
    }
    return wrong;
#endif
}

// A user whose pipe budget (pipe-user-pages-soft) another program of the same user has used up:
// the program's own pipe stays two pages and is refused a size, so it reads its input pipe
// itself, a pipe of another user's of 1 MiB, which a writer keeps full as it switches packets on
// and off. Each run gives the model's bytes, into a pipe and into a file. The row runs as a user
// that no other process has: another program of it could hold the budget, or find it gone.
TEST(EndToEndInputs, APipeReadWithTheUsersPipeBudgetUsedUpLosesNoPartOfAPacket) {
    if (!platform_makes_linux_calls()) {
        GTEST_SKIP() << "packet-mode pipes and pipe budgets are Linux's";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run the row as a user of its own";
    }
    if (!wrapper_from_environment().empty() || !emulator().empty()) {
        // Its files (valgrind's suppressions, say) may lie where that user cannot reach them.
        GTEST_SKIP() << "the program runs under a wrapper or emulator of the test's user";
    }
    const uid_t uid = unused_user();
    if (uid == 0) {
        GTEST_SKIP() << "no user id was found that no process has";
    }
    // The user runs a copy of the program that it may reach (the build tree may lie in a
    // directory that only its owner enters).
    TempDir reachable;
    const std::string copy = reachable.write("dropline", read_file(binary_path()));
    ASSERT_EQ(chmod(reachable.path("").c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0) << std::strerror(errno);
    const ReadItselfInputs inputs;
    for (const Sink sink : {Sink::pipe, Sink::file}) {
        const std::string where = sink == Sink::pipe ? "a pipe" : "a file";
        // The input pipes are this process's, made before the user's budget is used up.
        const std::vector<std::string> numbers = {"0", "1", "-1", "-2", "-1000"};
        std::vector<std::array<int, 2>> pipes(numbers.size());
        std::vector<std::pair<std::string, int*>> rows;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            int fds[2];
            open_pipe(fds);
            pipes[i] = {fds[0], fds[1]};
            if (!sized_to_1_mib(pipes[i].data())) {
                GTEST_SKIP() << "a pipe of 1 MiB cannot be had: " << std::strerror(errno);
            }
            rows.emplace_back(numbers[i], pipes[i].data());
        }
        int report[2];
        open_pipe(report);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            (void)setenv("DROPLINE_TEST_BINARY", copy.c_str(), 1);
            (void)signal(SIGPIPE, SIG_IGN);
            const std::string message = read_with_the_budget_used_up(uid, inputs, rows, sink);
            for (std::size_t at = 0; at < message.size();) {
                const ssize_t n = write(report[1], message.data() + at, message.size() - at);
                if (n <= 0) {
                    break;
                }
                at += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
        ASSERT_GT(child, 0) << std::strerror(errno);
        close(report[1]);
        for (const auto& fds : pipes) {
            close(fds[0]);
            close(fds[1]);
        }
        std::string message;
        char buffer[512];
        for (ssize_t n = 0; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
            message.append(buffer, static_cast<std::size_t>(n));
        }
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the row ended: " << status;
        if (message.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << message.substr(6);
        }
        EXPECT_EQ(message, "") << where;
    }
}

}  // namespace
}  // namespace dropline::testing
