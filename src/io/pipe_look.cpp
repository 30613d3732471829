// The look into an input pipe through the hop: a fill, a peek, and the splice, read or skip of
// what was seen; and the reads, out of the hop or of the input itself.
#include "io/pipe_look.hpp"

#include <algorithm>
#include <cerrno>

#include "core/check.hpp"

namespace dropline {

namespace {

// A pipe into an output pipe that needs no CR LF line ends.
bool may_look_through(const Streams& streams) noexcept {
    return streams.in.info.is_pipe() && streams.out.info.keeps_packet_marks() &&
           streams.out.line_ends == nullptr;
}

}  // namespace

PipeLook::PipeLook(const Streams& streams, const BufferSizes& sizes, Memory memory) noexcept
    : streams_(streams), uncut_(streams, memory) {
    if (!may_look_through(streams) || sizes.look_chunk == 0 || sizes.peek_chunk == 0) {
        return;
    }
    chunk_ = sizes.look_chunk;
    relay_ = std::max(chunk_, sizes.pipe_size);
    peek_ = std::min(sizes.peek_chunk, chunk_);
    least_tail_ = std::max(kLookTailPackets * sizes.least_read, chunk_ / kLookTailShare);
    // A fill moves at most a look's chunk; the send buffer is asked at least the least that the
    // hop takes, so that a build of tiny looks has the hop too.
    hop_.emplace(streams.sys, std::max(chunk_, kHopLeast), kHopLeast);
    if (hop_->usable()) {
        buffer_ = PageBlock(memory, peek_);
    }
    usable_ = hop_->usable() && buffer_;
    check_invariant();
}

PipeLook::Seen PipeLook::look(std::size_t tail) noexcept {
    seen_ = done_ = unseen_ = 0;
    // Bytes read ahead come first: a read is to take them.
    if (!usable_ || uncut_.holds()) {
        return {};
    }
    if (!hop_->usable()) {
        usable_ = false;
        return {};
    }
    // Each fill takes up to a look's chunk into the empty socket, and the looks that follow see
    // it a peek at a time, from its front; a tail that one peek can take is seen alone at the
    // end of a fresh fill, the rest of which is the look's unseen front.
    const bool fresh = hop_->held() == 0;
    if (fresh) {
        const ssize_t count = hop_->fill(streams_.in.fd, chunk_);
        if (count < 0) {
            usable_ = false;
        }
        // The end of the input, or a hop that no longer serves: the read that follows finds it.
        if (count <= 0) {
            return {};
        }
    }
    const std::size_t held = hop_->held();
    const bool tail_only = fresh && tail > 0 && tail <= peek_ && held > tail;
    const std::size_t unseen = tail_only ? held - tail : 0;
    const std::size_t wanted = tail_only ? tail : std::min(held, peek_);
    if (Failure failure = hop_->peek(unseen, {buffer_.data(), wanted})) {
        // The bytes wait in the hop, unseen: the run cannot go on past them.
        hop_failure_ = failure;
        usable_ = false;
        return {};
    }
    seen_ = unseen + wanted;
    unseen_ = unseen;
    check_invariant();
    return {{buffer_.data(), wanted}, unseen};
}

std::optional<Failure> PipeLook::relay_rest() noexcept {
    seen_ = done_ = unseen_ = 0;
    if (uncut_.holds() || !hop_ || !hop_->usable()) {
        return std::nullopt;
    }
    // Bytes that a look left in the hop go first.
    if (hop_->held() > 0) {
        if (Failure failure = hop_->pass(streams_.out.fd, hop_->held())) {
            return failure;
        }
    }
    while (hop_->usable()) {
        const ssize_t count = hop_->fill(streams_.in.fd, relay_);
        if (count < 0) {
            break;
        }
        if (count == 0) {
            return Failure{};
        }
        if (Failure failure = hop_->pass(streams_.out.fd, static_cast<std::size_t>(count))) {
            return failure;
        }
    }
    return std::nullopt;
}

ReadResult PipeLook::read(std::span<char> into) noexcept {
    if (hop_failure_) {
        return {hop_failure_};
    }
    // Bytes that a read of the input itself took ahead come before any through the hop.
    if (uncut_.holds() || !hop_ || into.empty()) {
        return uncut_.read(into);
    }
    // Through the hop, a read takes what a fill moved, or what waits in the hop after the last
    // look, whatever its packets; what it has no room for waits there for the next. A read with
    // room for all that the input pipe can hold takes the input itself: the same copy, and no
    // fill.
    DROPLINE_CHECK(seen_ == done_, "a read comes after the last look is accounted for");
    if (hop_->held() == 0) {
        if (std::optional<ReadResult> direct = uncut_.read_direct(into)) {
            return *direct;
        }
        if (hop_->usable() && hop_->fill(streams_.in.fd, std::max(into.size(), chunk_)) == 0) {
            return {};
        }
        if (hop_->held() == 0) {
            return uncut_.read(into);
        }
    }
    const std::span<char> taken = into.first(std::min(into.size(), hop_->held()));
    return {hop_->take(taken), taken.size()};
}

Failure PipeLook::pass_taken() noexcept {
    DROPLINE_CHECK(seen_ == done_, "the last look is accounted for");
    if (Failure failure = write_all_adding_crs(streams_.sys, streams_.out, uncut_.take_held())) {
        return failure;
    }
    return hop_ && hop_->held() > 0 ? hop_->pass(streams_.out.fd, hop_->held()) : Failure{};
}

Failure PipeLook::pass(std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    if (Failure failure = hop_->pass(streams_.out.fd, count)) {
        return failure;
    }
    done_ += count;
    check_invariant();
    return {};
}

ReadResult PipeLook::take(std::span<char> into) noexcept {
    const std::span<char> taken = into.first(std::min(into.size(), seen_ - done_));
    if (Failure failure = hop_->take(taken)) {
        return {failure};
    }
    done_ += taken.size();
    check_invariant();
    return {{}, taken.size()};
}

Failure PipeLook::skip(std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    // Read out of the hop a peek's worth at a time, and left.
    for (std::size_t left = count; left > 0;) {
        const std::span<char> piece{buffer_.data(), std::min(left, peek_)};
        if (Failure failure = hop_->take(piece)) {
            return failure;
        }
        left -= piece.size();
    }
    done_ += count;
    check_invariant();
    return {};
}

Moved PipeLook::splice_into(int fd, std::size_t count) noexcept {
    const Moved moved = hop_->splice_into(fd, std::min(count, seen_ - done_));
    if (moved.moved()) {
        done_ += moved.count;
        check_invariant();
    }
    return moved;
}

void PipeLook::check_invariant() const noexcept {
    DROPLINE_CHECK(!usable_ || (hop_ && buffer_ && peek_ > 0 && peek_ <= chunk_),
                   "a look has the hop and a buffer of a peek");
    DROPLINE_CHECK(unseen_ <= seen_ && done_ <= seen_ && seen_ <= chunk_,
                   "the last look's counts lie within it");
    DROPLINE_CHECK(seen_ == done_ || (hop_ && hop_->held() >= seen_ - done_),
                   "the hop holds the last look's bytes left, and then bytes no look has seen");
    DROPLINE_CHECK(!uncut_.holds() || seen_ == done_,
                   "no bytes are read ahead while a look's are unaccounted for");
}

}  // namespace dropline
