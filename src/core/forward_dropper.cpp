// Forward removal on blocks: count newlines up to the target line, then cut it out.
#include "core/forward_dropper.hpp"

#include "core/newlines.hpp"

namespace dropline {

ForwardDropper::ForwardDropper(std::uint64_t target) noexcept
    : target_(target), state_(target == 0 ? State::after : State::before) {}

Pieces ForwardDropper::feed(std::span<const char> block) noexcept {
    if (state_ == State::after) {
        return {block, {}};
    }
    Pieces kept;
    std::span<const char> rest = block;
    if (state_ == State::before) {
        // The target line starts after the (target - line) th newline from here.
        const std::uint64_t needed = target_ - line_;
        std::size_t start = 0;
        if (needed > 0) {
            const std::size_t count = count_newlines(block);
            if (count < needed) {
                line_ += count;
                return {block, {}};
            }
            start = find_nth_newline(block, static_cast<std::size_t>(needed)) + 1;
            line_ = target_;
        }
        kept.first = block.first(start);
        rest = block.subspan(start);
        state_ = State::inside;
    }
    // Inside the target line: everything up to and including its newline goes.
    const std::size_t end = find_newline(rest);
    if (end == kNoNewline) {
        return kept;
    }
    state_ = State::after;
    const auto after = rest.subspan(end + 1);
    if (kept.first.empty()) {
        kept.first = after;
    } else {
        kept.second = after;
    }
    return kept;
}

}  // namespace dropline
