// The one answer of a splice or tee, for each thing the system may say: bytes, the end, a
// signal (taken up again), a full or empty non-blocking end, a call refused, and a failure.
#include "io/pipe_moves.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "fake_system.hpp"

namespace dropline {
namespace {

// The system says each of `results` in turn: a count, or -errno.
class Scripted : public testing::FakeSystem {
  public:
    std::vector<long> results;
    int calls = 0;

    ssize_t splice(int, std::int64_t*, int, std::size_t) noexcept override { return next(); }
    ssize_t tee(int, int, std::size_t) noexcept override { return next(); }

  private:
    ssize_t next() noexcept {
        const long result = results[static_cast<std::size_t>(calls++)];
        if (result < 0) {
            errno = static_cast<int>(-result);
            return -1;
        }
        return static_cast<ssize_t>(result);
    }
};

TEST(PipeMoves, EachAnswerOfTheSystemHasItsKind) {
    using Kind = Moved::Kind;
    const struct {
        std::vector<long> results;
        Kind kind;
        std::size_t count;
        int error;
        int calls;
    } rows[] = {
        {{5}, Kind::bytes, 5, 0, 1},
        {{0}, Kind::at_end, 0, 0, 1},
        {{-EINTR, -EINTR, 7}, Kind::bytes, 7, 0, 3},
        {{-EINTR, 0}, Kind::at_end, 0, 0, 2},
        {{-EAGAIN}, Kind::would_block, 0, EAGAIN, 1},
        {{-ENOSYS}, Kind::refused, 0, ENOSYS, 1},
        {{-EINVAL}, Kind::refused, 0, EINVAL, 1},
        {{-EXDEV}, Kind::refused, 0, EXDEV, 1},
        {{-EOPNOTSUPP}, Kind::refused, 0, EOPNOTSUPP, 1},
        {{-EIO}, Kind::failed, 0, EIO, 1},
        {{-EPIPE}, Kind::failed, 0, EPIPE, 1},
        {{-EBADF}, Kind::failed, 0, EBADF, 1},
    };
    for (const auto& row : rows) {
        for (const bool tee : {false, true}) {
            Scripted sys;
            sys.results = row.results;
            const Moved moved = tee ? tee_once(sys, 3, 4, 100) : splice_once(sys, 3, 4, 100);
            const long where = row.results.back();
            EXPECT_EQ(moved.kind, row.kind) << where << (tee ? " tee" : " splice");
            EXPECT_EQ(moved.count, row.count) << where;
            EXPECT_EQ(moved.error, row.error) << where;
            EXPECT_EQ(moved.moved(), row.kind == Kind::bytes) << where;
            EXPECT_EQ(sys.calls, row.calls) << where;
        }
    }
}

}  // namespace
}  // namespace dropline
