// One splice(2) or tee(2) between descriptors, and its one answer: the bytes moved, or why none
// were. Every splice of the hop and the held pipes' tee go through here, and each decides on
// this answer what to do next; the copy engine's zero-copy loop, which picks among three calls,
// keeps its own, and the held pipes send their bytes out through that.
#pragma once

#include <cstddef>

#include "io/system_calls.hpp"

namespace dropline {

struct Moved {
    enum class Kind {
        bytes,        // `count` bytes moved, more than none
        at_end,       // none: the source holds no more, and its writer is gone
        would_block,  // none: a non-blocking end is empty or full (EAGAIN)
        refused,      // none: this system or these descriptors do not take the call
        failed,       // none: the call failed for another reason, `error`
    };
    Kind kind = Kind::failed;
    std::size_t count = 0;
    int error = 0;  // the errno where refused or failed, which errno also holds

    bool moved() const noexcept { return kind == Kind::bytes; }
};

// One call of up to `size` bytes from `in` to `out`, taken up again where a signal interrupts
// it. Refused: ENOSYS, EINVAL, EXDEV and EOPNOTSUPP, by which a kernel says it lacks the call or
// will not make it between such descriptors.
Moved splice_once(SystemCalls& sys, int in, int out, std::size_t size) noexcept;
Moved tee_once(SystemCalls& sys, int in, int out, std::size_t size) noexcept;

}  // namespace dropline
