// A packet-mode input pipe over the in-memory system: the packet marks that a splice into an
// output pipe would carry there never reach a reader that reads less than a packet at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "failing_allocator.hpp"
#include "fake_system.hpp"
#include "model.hpp"
#include "program/run.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::FakeSystem;
using testing::same_bytes;

// Lines of several lengths, some longer than a packet of the rows below.
std::string packet_input() {
    std::string input;
    for (int i = 1; i <= 200; ++i) {
        input += "row " + std::to_string(i) +
                 std::string(static_cast<std::size_t>(i % 5) * 9, '-') + "\n";
    }
    return input;
}

// The output pipe's reader reads 10 bytes at a time; the input's packets are of 64. The writer
// uses packets from the start, or takes them up part-way, or switches them on and off, with
// packets before, between and after plain bytes (the reading end shows none of it), and tee
// works, is refused, or works only for the first looks. Counting from the start, the target
// lies early (line 2) or nowhere (0); counting from the end, it is the last line or the third.
TEST(Packets, AReaderOfSmallReadsGetsEveryByteOfAPacketModeInput) {
    const std::size_t length = packet_input().size();
    using Runs = std::vector<FakeSystem::PacketRun>;
    const struct {
        const char* name;
        std::size_t packets_from;
        bool tee_works;
        int tee_fails_from;  // the tee call from which on tee is refused; 0: never
        Runs runs = {};      // where packets are, if not from packets_from on
    } cases[] = {
        {"packets, looked at", 0, true, 0},
        {"packets, tee refused", 0, false, 0},
        {"packets after the first look", 0, true, 2},
        {"packets from the middle, looked at", length / 2, true, 0},
        // The last bytes of the first look are a packet: a whole read of it shows nothing more.
        {"packets from the end of the first look", 1000 - 40, true, 0},
        // Packets in the front of a look and then plain bytes, within one look and across
        // looks; packets that a read reaches after plain bytes.
        {"packets and then plain bytes", 0, true, 0, Runs{{0, 300}}},
        {"packets of several looks and then plain bytes", 0, true, 0, Runs{{0, 2500}}},
        {"plain bytes, packets, plain bytes", 0, true, 0, Runs{{100, 420}, {3000, 3100}}},
        {"switching often", 0, true, 0, Runs{{0, 64}, {500, 1600}, {2000, 2001}, {5000, length}}},
    };
    for (const auto& c : cases) {
        for (const std::string number : {"0", "2", "-1", "-3"}) {
            const std::string where = std::string(c.name) + ", N=" + number;
            FakeSystem sys;
            sys.input = packet_input();
            sys.packet = 64;
            sys.packets_from = c.packets_from;
            sys.packet_runs = c.runs;
            sys.output_reads = 10;
            sys.tee_works = c.tee_works;
            sys.tee_limit = 1000;
            sys.zero_copy_works = true;
            const int fails_from = c.tee_fails_from;
            sys.inject = [fails_from](const char* call, int count) {
                return std::string(call) == "tee" && fails_from != 0 && count >= fails_from ? ENOSYS
                                                                                            : 0;
            };
            BufferSizes sizes = default_buffer_sizes();
            sizes.least_read = 64;
            sizes.io_block = 4096;
            sizes.page = 64;
            sizes.small_block = 64;
            // A read that meets a packet after plain bytes needs room for both.
            sizes.window_block = 4096;
            sizes.look_chunk = 4096;
            sizes.pipe_size = std::size_t{1} << 20;
            const char* argv[] = {"dropline", number.c_str(), nullptr};
            testing::reset_allocations();
            EXPECT_EQ(run(2, argv, sys, Memory{}, sizes), 0) << where;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(sys.input, std::stoll(number))))
                << where;
            EXPECT_EQ(sys.err, "") << where;
            EXPECT_EQ(sys.pipes_open, 0) << where;
        }
    }
}

}  // namespace
}  // namespace dropline
