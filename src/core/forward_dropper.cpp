// Forward removal on blocks: count newlines up to the target line, then cut it out.
#include "core/forward_dropper.hpp"

#include "core/newlines.hpp"

namespace dropline {

ForwardDropper::ForwardDropper(std::uint64_t target) noexcept
    : target_(target), state_(target == 0 ? State::after : State::before) {}

Pieces ForwardDropper::feed(std::span<const char> block) noexcept {
    kept_ = {block, {}};
    if (state_ == State::after) {
        return Pieces{kept_}.first(1);
    }
    std::span<const char> rest = block;
    if (state_ == State::before) {
        // The target line starts after the (target - line) th newline from here.
        const std::uint64_t needed = target_ - line_;
        std::size_t start = 0;
        if (needed > 0) {
            const std::size_t count = count_newlines(block);
            if (count < needed) {
                line_ += count;
                return Pieces{kept_}.first(1);
            }
            start = find_nth_newline(block, static_cast<std::size_t>(needed)) + 1;
        }
        kept_[0] = block.first(start);
        rest = block.subspan(start);
        state_ = State::inside;
    } else {
        kept_[0] = {};
    }
    // Inside the target line: everything up to and including its newline goes.
    const std::size_t end = find_newline(rest);
    if (end == kNoNewline) {
        return Pieces{kept_}.first(1);
    }
    state_ = State::after;
    kept_[1] = rest.subspan(end + 1);
    return Pieces{kept_};
}

}  // namespace dropline
