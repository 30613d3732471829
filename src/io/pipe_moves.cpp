// The answer of one splice or tee.
#include "io/pipe_moves.hpp"

#include <cerrno>

namespace dropline {

namespace {

// Makes the call until it gives something other than an interruption, and turns that result into
// one Moved; errno is read only after a negative result, as a success leaves it unspecified.
template <typename Call>
Moved answer(Call&& call) noexcept {
    for (;;) {
        const ssize_t result = call();
        if (result > 0) {
            return {Moved::Kind::bytes, static_cast<std::size_t>(result), 0};
        }
        // A call for 0 bytes also returns 0, and so would be answered as at_end with the source
        // still open.
        if (result == 0) {
            return {Moved::Kind::at_end, 0, 0};
        }
        const int error = errno;
        switch (error) {
            case EINTR:
                // Goes round the outer loop, not the switch: the call is made afresh with the same
                // size.
                continue;
            case EAGAIN:
                return {Moved::Kind::would_block, 0, error};
            case ENOSYS:
            case EINVAL:
            case EXDEV:
            case EOPNOTSUPP:
                return {Moved::Kind::refused, 0, error};
            default:
                return {Moved::Kind::failed, 0, error};
        }
    }
}

}  // namespace

Moved splice_once(SystemCalls& sys, int in, int out, std::size_t size) noexcept {
    // The null offset is required where `in` is a pipe, which has no position: splice(2) fails
    // with ESPIPE otherwise.
    return answer([&] { return sys.splice(in, nullptr, out, size); });
}

Moved tee_once(SystemCalls& sys, int in, int out, std::size_t size) noexcept {
    // Tee leaves the bytes in `in`, so the count is of bytes duplicated, and a second call would
    // duplicate the same ones again.
    return answer([&] { return sys.tee(in, out, size); });
}

}  // namespace dropline
