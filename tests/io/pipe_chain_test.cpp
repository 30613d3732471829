// The chain of pipes that holds bytes in the kernel, over the in-memory system, at its own level:
// bytes written in come back out in order across pipes, whether sent, dropped or read, with the
// emptied pipes reused; the budget's rule; and a request for more than the chain holds is a
// failure, never a loop without end.
#include "io/pipe_chain.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/buffer_sizes.hpp"
#include "core/placement.hpp"
#include "fake_system.hpp"
#include "model.hpp"

namespace dropline {
namespace {

using testing::FakeSystem;

// Pipes of 16 KiB (four slots), within a budget of six by descriptors.
constexpr std::size_t kPipe = 16384;

// The block that the chain's moves by read and write go through, a pipe of bytes and one spare.
struct Scratch {
    std::vector<char> bytes = std::vector<char>(2 * kPipe);
    ReadBlock block{{bytes.data(), bytes.size()}, kPipe, kPipe};
};

BufferSizes chain_sizes() {
    BufferSizes sizes = default_buffer_sizes();
    sizes.pipe_size = kPipe;
    return sizes;
}

FakeSystem& chain_system(FakeSystem& sys) {
    sys.zero_copy_works = true;
    sys.tee_works = true;
    sys.descriptors = 48;
    sys.user_pipe_limit = std::uint64_t{64} << 20;
    return sys;
}

std::string bytes_of(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < count; ++i) {
        bytes += "held " + std::to_string(i) + "\n";
    }
    bytes.resize(count);
    return bytes;
}

// The budget takes a quarter of the user's pipe limit and of the descriptors, two a pipe, and
// never more than the window may hold; one pipe of it is the peek's, and the others hold bytes,
// so a share of fewer than two pipes is of no use.
TEST(PipeChain, TheBudgetIsTheLeastOfItsShares) {
    const struct {
        std::uint64_t user;
        std::uint64_t descriptors;
        std::size_t window_max;
        std::size_t pipes;  // of the share, the peek's among them
    } rows[] = {
        {std::uint64_t{64} << 20, 1024, kWindowCapacityLimit, 128},    // by descriptors
        {std::uint64_t{64} << 20, 20000, kWindowCapacityLimit, 1024},  // by the user's limit
        {0, 20000, kWindowCapacityLimit, 1024},          // the stock limit where none is known
        {std::uint64_t{64} << 20, 20000, 3 * kPipe, 3},  // by the window's limit
        {std::uint64_t{64} << 20, 8, kWindowCapacityLimit, 1},  // too few to use
    };
    for (const auto& row : rows) {
        FakeSystem sys;
        sys.user_pipe_limit = row.user;
        sys.descriptors = row.descriptors;
        BufferSizes sizes = chain_sizes();
        sizes.window_max = row.window_max;
        const ChainBudget budget = chain_budget(sys, sizes);
        const std::size_t holding = row.pipes >= 2 ? row.pipes - 1 : 0;
        EXPECT_EQ(budget.pipes, holding) << row.user << " " << row.descriptors;
        EXPECT_EQ(budget.bytes, holding * kPipe) << row.user << " " << row.descriptors;
        EXPECT_EQ(budget.usable(), row.pipes >= 2) << row.user << " " << row.descriptors;
        if (budget.usable()) {
            EXPECT_EQ(budget.pipe_bytes, kPipe);
        }
    }
}

// Bytes written in pieces of every size leave the front in the order they came, by a send, a
// drop and a read, across the pipes of the chain, and a pipe emptied at the front is reused.
TEST(PipeChain, BytesLeaveInTheOrderTheyCame) {
    for (const std::size_t piece : {std::size_t{1000}, kPipe - 1, kPipe, 3 * kPipe + 5}) {
        FakeSystem sys;
        chain_system(sys);
        const ChainBudget budget = chain_budget(sys, chain_sizes());
        PipeChain chain(sys, budget, Memory{});
        ASSERT_TRUE(chain.usable());
        const Scratch scratch;
        const std::string bytes = bytes_of(4 * kPipe);
        ASSERT_TRUE(chain.reserve(piece));
        std::string sent;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::string part = bytes.substr(at, piece);
            const PipeChain::Taken taken = chain.write_in(part);
            ASSERT_FALSE(taken.failure) << piece;
            ASSERT_EQ(taken.count, part.size()) << piece;
            // Half of what came leaves at once: the next pieces reuse the emptied pipes.
            const std::size_t half = chain.held() / 2;
            ASSERT_FALSE(chain.send(half, Stream{STDOUT_FILENO, {}}, scratch.block)) << piece;
        }
        const std::size_t pipes_made = static_cast<std::size_t>(sys.pipes_made);
        EXPECT_LE(pipes_made, budget.pipes + 1) << piece;  // the peek's too
        // The rest: a few bytes dropped, some read, the remainder sent.
        const std::size_t held = chain.held();
        const std::size_t out_before = sys.out.size();
        ASSERT_FALSE(chain.drop(3, scratch.block)) << piece;
        std::string front(held / 2, '\0');
        ASSERT_FALSE(chain.read_front({front.data(), front.size()})) << piece;
        ASSERT_FALSE(chain.send(chain.held(), Stream{STDOUT_FILENO, {}}, scratch.block)) << piece;
        EXPECT_EQ(chain.held(), 0U) << piece;
        const std::string expected_front = bytes.substr(out_before + 3, front.size());
        EXPECT_EQ(front, expected_front) << piece;
        EXPECT_EQ(sys.out.substr(0, out_before), bytes.substr(0, out_before)) << piece;
        EXPECT_EQ(sys.out.substr(out_before), bytes.substr(out_before + 3 + front.size())) << piece;
    }
}

// More asked of the chain than it holds: the request is refused as a failure of the input,
// where a loop that took what the front pipe holds would take nothing for ever. The checked
// builds stop at the check that says so.
TEST(PipeChain, MoreThanIsHeldIsAFailureNeverASpin) {
    const auto ask = [](const char* how) {
        FakeSystem sys;
        chain_system(sys);
        PipeChain chain(sys, chain_budget(sys, chain_sizes()), Memory{});
        if (!chain.reserve(100)) {
            return Failure::out_of_memory();
        }
        (void)chain.write_in(bytes_of(100));
        std::string into(101, '\0');
        const Scratch scratch;
        const std::string_view which = how;
        return which == "read"   ? chain.read_front({into.data(), into.size()})
               : which == "send" ? chain.send(101, Stream{STDOUT_FILENO, {}}, scratch.block)
                                 : chain.drop(101, scratch.block);
    };
    for (const char* how : {"read", "send", "drop"}) {
#if defined(DROPLINE_CHECKS)
        EXPECT_DEATH((void)ask(how), "only held bytes") << how;
#else
        const Failure failure = ask(how);
        EXPECT_EQ(failure.kind, Failure::Kind::reading) << how;
        EXPECT_EQ(failure.error, EIO) << how;
#endif
    }
}

}  // namespace
}  // namespace dropline
