// The window in memory as a store, over the in-memory system: bytes held in pipes that take more
// than one room of the window go in whole and in order, a room at a time, and what the window
// lets go reaches the output at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/buffer_sizes.hpp"
#include "core/line_window.hpp"
#include "fake_streams.hpp"
#include "io/pipe_chain.hpp"
#include "lines.hpp"
#include "model.hpp"
#include "removal/strategies.hpp"
#include "removal/window_store.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::FakeSystem;
using testing::same_bytes;

// Blocks of 64 bytes placed within pages of 16: a room holds at most a block, and often less.
BufferSizes small_blocks() {
    BufferSizes sizes = default_buffer_sizes();
    sizes.page = 16;
    sizes.io_block = 64;
    sizes.least_read = 4;
    sizes.small_block = 4;
    sizes.window_block = 64;
    sizes.spare_bytes = 64;
    return sizes;
}

// The input goes into the window from pipes of the run's own in two parts, its first `split`
// bytes and then the rest, as a window held in pipes spills into it; then the window finishes.
// The output is the model's, for distances within one line, within a room, across several
// blocks and past the input's start.
TEST(WindowStore, BytesOfManyRoomsComeInWholeAndInOrder) {
    const std::string input = testing::make_lines(
        {.count = 40, .extra = [](int i) { return static_cast<std::size_t>(i % 9); }});
    for (const std::size_t split : {0U, 1U, 3U, 63U, 64U, 65U, 200U}) {
        for (const std::int64_t distance : {1, 2, 10, 39, 40, 41}) {
            const std::string where =
                "split at " + std::to_string(split) + ", N=-" + std::to_string(distance);
            FakeSystem sys;
            sys.zero_copy_works = true;
            sys.descriptors = 48;
            sys.user_pipe_limit = std::uint64_t{64} << 20;
            const Streams streams = testing::fake_streams(sys);
            PipeLook look(streams, small_blocks(), Memory{});
            WindowStore window(streams, look, static_cast<std::uint64_t>(distance),
                               Resources{small_blocks(), Memory{}});
            BufferSizes pipe_sizes = default_buffer_sizes();
            pipe_sizes.pipe_size = 16384;
            PipeChain pipes(sys, chain_budget(sys, pipe_sizes), Memory{});
            ASSERT_TRUE(pipes.reserve(input.size())) << where;
            const std::span<const char> bytes{input};
            for (const std::span<const char> part : {bytes.first(split), bytes.subspan(split)}) {
                ASSERT_EQ(pipes.write_in(part).count, part.size()) << where;
                ASSERT_FALSE(window.take_pipes(pipes)) << where;
                ASSERT_EQ(pipes.held(), 0U) << where;
            }
            ASSERT_FALSE(window.finish()) << where;
            EXPECT_TRUE(same_bytes(sys.out, drop_line_model(input, -distance))) << where;
        }
    }
}

// Asked for more bytes than the last look saw, the window takes what there is and fails as the
// input's failure: the look brings none past them, and a loop that asked again would never end.
TEST(WindowStore, MoreThanTheLookSawIsAFailureNeverASpin) {
    FakeSystem sys;
    sys.input = testing::make_lines({.count = 40});
    sys.hop_works = true;
    sys.zero_copy_works = true;
    const Streams streams = testing::fake_streams(sys);
    BufferSizes sizes = small_blocks();
    sizes.look_chunk = 64;
    sizes.peek_chunk = 16;
    PipeLook look(streams, sizes, Memory{});
    ASSERT_TRUE(look.usable());
    WindowStore window(streams, look, 3, Resources{sizes, Memory{}});
    const PipeLook::Seen seen = look.look();
    ASSERT_FALSE(seen.refused());
    const Failure failure = window.take_seen(seen.bytes.size() + 10);
    EXPECT_EQ(failure.kind, Failure::Kind::reading);
    EXPECT_EQ(failure.error, EIO);
    EXPECT_EQ(window.held(), seen.bytes.size());
}

}  // namespace
}  // namespace dropline
