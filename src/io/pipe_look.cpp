// The look into an input pipe: tee into a pipe of the run's own, a read from there, and the
// splice, read or skip of what was seen.
#include "io/pipe_look.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/check.hpp"
#include "io/copy.hpp"
#include "io/pipe_moves.hpp"

namespace dropline {

PipeLook::PipeLook(const Streams& streams, const BufferSizes& sizes, Memory memory) noexcept
    : streams_(streams), memory_(memory), uncut_(streams, memory), least_read_(sizes.least_read) {
    if (!may_look_through(streams) || sizes.look_chunk == 0 || streams.sys.open_pipe(pipe_) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // A look sees at most what the pipe holds; a smaller one than asked only means more looks.
    // The mark after the tee'd bytes needs a second buffer besides the one that tee may fill to
    // the last: a pipe of fewer than two of the largest pages could hold one alone, and the
    // write of the mark would wait for ever.
    (void)streams.sys.set_pipe_size(pipe_[1], look_pipe_size(sizes));
    const int capacity = streams.sys.pipe_size(pipe_[1]);
    if (capacity < 0 || static_cast<std::size_t>(capacity) < kLookPipeLeast) {
        close_pipe();
        return;
    }
    capacity_ = static_cast<std::size_t>(capacity);
    chunk_ = std::min(sizes.look_chunk, capacity_);
    widest_ = std::max(chunk_, capacity_ / kLookWidestShare);
    discard_ = streams.sys.open_discard();
    least_tail_ = std::max(kLookTailPackets * sizes.least_read, chunk_ / kLookTailShare);
    usable_ = true;
    marks_matter_ = streams.out.info.keeps_packet_marks();
    peek_ = std::min(sizes.peek_chunk, chunk_);
    // Into a pipe, every byte spliced there must have lost its packet mark.
    if (marks_matter_) {
        (void)open_hop();
    }
}

bool PipeLook::open_hop() noexcept {
    if (!usable_ || peek_ == 0) {
        return false;
    }
    if (!hop_) {
        hop_.emplace(streams_.sys, chunk_, kHopLeast);
    }
    return through_hop();
}

PipeLook::~PipeLook() {
    close_pipe();
}

void PipeLook::close_pipe() noexcept {
    for (int* fd : {&pipe_[0], &pipe_[1], &discard_}) {
        if (*fd >= 0) {
            (void)streams_.sys.close(*fd);
            *fd = -1;
        }
    }
}

ssize_t PipeLook::tee_input(std::size_t size, bool marked) noexcept {
    SystemCalls& sys = streams_.sys;
    // A byte of our own holds a place in the pipe of our own while tee fills it, so that the
    // mark after the tee'd bytes always fits.
    if (marked && !write_mark()) {
        return -1;
    }
    Moved tee;
    for (;;) {
        tee = tee_once(sys, streams_.in.fd, pipe_[1], size);
        if (tee.moved() || tee.kind == Moved::Kind::at_end) {
            break;
        }
        if (tee.kind == Moved::Kind::would_block &&
            (sys.wait_ready(streams_.in.fd, Readiness::readable) >= 0 || errno == EINTR)) {
            continue;
        }
        // Refused, or failing: the reads that follow report what fails.
        give_up();
        return -1;
    }
    if (marked) {
        char held = 0;
        const ReadResult place = read_some(sys, Stream{pipe_[0], {}}, {&held, kLookMark});
        if (place.failure || place.count != kLookMark) {
            give_up();
            return -1;
        }
    }
    return static_cast<ssize_t>(tee.count);
}

PipeLook::Seen PipeLook::look(std::size_t tail, bool whole_pipe) noexcept {
    seen_ = done_ = unseen_ = 0;
    in_hop_ = false;
    // Bytes read ahead come first: a read is to take them.
    if (!usable_ || uncut_.holds()) {
        return {};
    }
    if (Seen seen; through_hop() && look_through_hop(tail, whole_pipe, seen)) {
        check_invariant();
        return seen;
    }
    // A tee of 0 is the end of the input, which the read that follows finds.
    const ssize_t count = tee_input(whole_pipe ? widest_ : chunk_, true);
    if (count <= 0 || !have_buffer()) {
        return {};
    }
    const auto total = static_cast<std::size_t>(count);
    if (!write_mark()) {
        give_up();
        return {};
    }
    const std::size_t unseen = drop_unseen_front(total, tail);
    const Seen seen = read_back(total, unseen);
    check_invariant();
    return seen;
}

bool PipeLook::look_through_hop(std::size_t tail, bool whole_pipe, Seen& seen) noexcept {
    seen = {};
    if (!have_buffer()) {
        return true;
    }
    // Each fill takes up to a look's chunk into the empty socket, and the looks that follow see
    // it a peek at a time, from its front; a tail that one peek can take is seen alone at the
    // end of a fresh fill, the rest of which is the look's unseen front.
    const bool fresh = hop_->held() == 0;
    if (fresh) {
        const ssize_t count = hop_->fill(streams_.in.fd, chunk_);
        if (count < 0) {
            return false;
        }
        // The end of the input, which the read that follows finds.
        if (count == 0) {
            return true;
        }
    }
    const std::size_t held = hop_->held();
    const bool tail_only = fresh && tail > 0 && tail <= peek_ && !whole_pipe && held > tail;
    const std::size_t unseen = tail_only ? held - tail : 0;
    const std::size_t wanted = tail_only ? tail : std::min(held, peek_);
    seen_ = unseen + wanted;
    in_hop_ = true;
    if (Failure failure = hop_->peek(unseen, {buffer_.data(), wanted})) {
        // The bytes wait in the hop, unseen: the run cannot go on past them.
        hop_failure_ = failure;
        usable_ = false;
        return true;
    }
    unseen_ = unseen;
    seen = {{buffer_.data(), wanted}, unseen};
    return true;
}

std::optional<Failure> PipeLook::relay_rest() noexcept {
    seen_ = done_ = unseen_ = 0;
    in_hop_ = false;
    // Reads of the input itself take nothing ahead while the hop serves.
    DROPLINE_CHECK(!uncut_.holds() || !through_hop(), "no bytes read ahead of the hop's");
    // Bytes that a look left in the hop go first.
    if (through_hop() && hop_->held() > 0) {
        if (Failure failure = hop_->pass(streams_.out.fd, hop_->held())) {
            return failure;
        }
    }
    while (through_hop()) {
        const ssize_t count = hop_->fill(streams_.in.fd, capacity_);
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

Failure PipeLook::take_from_hop(std::size_t count, bool write) noexcept {
    while (count > 0) {
        const std::span<char> piece{buffer_.data(), std::min(count, peek_)};
        if (Failure failure = hop_->take(piece)) {
            return failure;
        }
        if (Failure failure =
                write ? write_all_adding_crs(streams_.sys, streams_.out, piece) : Failure{}) {
            return failure;
        }
        done_ += piece.size();
        count -= piece.size();
    }
    check_invariant();
    return {};
}

bool PipeLook::have_buffer() noexcept {
    // Without the buffer, the bytes in the pipe of our own are left there, and the input, of
    // which nothing was taken, is read as before.
    if (!buffer_) {
        buffer_ = PageBlock(memory_, widest_ + kLookMark);
        if (!buffer_) {
            give_up();
            return false;
        }
    }
    return true;
}

std::size_t PipeLook::drop_unseen_front(std::size_t total, std::size_t tail) noexcept {
    // Bytes that need not be seen leave the pipe of our own unread, unless they may be spliced
    // into a pipe. Where that fails part-way, what was not moved is read instead.
    std::size_t unseen = 0;
    if (marks_matter_ || tail < least_tail_ || discard_ < 0 || total <= tail) {
        return 0;
    }
    while (unseen < total - tail) {
        const Moved moved = splice_once(streams_.sys, pipe_[0], discard_, total - tail - unseen);
        if (!moved.moved()) {
            (void)streams_.sys.close(discard_);
            discard_ = -1;
            break;
        }
        unseen += moved.count;
    }
    return unseen;
}

PipeLook::Seen PipeLook::read_back(std::size_t total, std::size_t unseen) noexcept {
    // The pipe of our own holds exactly these bytes and then the mark, and one read takes them
    // all, unless some are packets: a read then ends with a packet, short of the mark. So a
    // short read ends looking, once the rest, up to the mark, is read too: the pipe of our own
    // is then empty for the reads that follow. A look of no more than a packet is not acted on
    // either: a read takes it whole.
    const std::size_t wanted = total - unseen;
    const ReadResult read =
        read_some(streams_.sys, Stream{pipe_[0], {}}, {buffer_.data(), wanted + kLookMark});
    if (read.failure || read.count == 0) {
        give_up();
        return {};
    }
    if (read.count != wanted + kLookMark) {
        usable_ = false;
        if (read_own({buffer_.data() + read.count, wanted + kLookMark - read.count})) {
            give_up();
        }
        return {};
    }
    if (wanted <= least_read_) {
        return {};
    }
    seen_ = total;
    unseen_ = unseen;
    return {{buffer_.data(), wanted}, unseen};
}

ReadResult PipeLook::read(std::span<char> into) noexcept {
    if (hop_failure_) {
        return {hop_failure_};
    }
    // Bytes that a read of the input itself took ahead come before any through the hop.
    if (uncut_.holds()) {
        return uncut_.read(into);
    }
    // Through the hop, a read takes what a fill moved, or what waits in the hop after the last
    // look, whatever its packets; what it has no room for waits there for the next.
    if (through_hop() && !into.empty() && seen_ == done_) {
        if (hop_->held() == 0 && hop_->fill(streams_.in.fd, std::max(into.size(), chunk_)) == 0) {
            return {};
        }
        if (hop_->held() > 0) {
            const std::span<char> taken = into.first(std::min(into.size(), hop_->held()));
            return {hop_->take(taken), taken.size()};
        }
    }
    return uncut_.read(into);
}

std::span<const char> PipeLook::take_read_ahead() noexcept {
    return uncut_.take_held();
}

Failure PipeLook::read_own(std::span<char> into) noexcept {
    // Each read has room for all that the pipe of our own holds before the mark, so that none
    // cuts a packet. It holds every byte asked for: an end before them is an error.
    const ReadResult read = read_full(streams_.sys, Stream{pipe_[0], {}}, into);
    if (read.failure) {
        return read.failure;
    }
    return read.count == into.size() ? Failure{} : Failure::reading(EIO);
}

bool PipeLook::write_mark() noexcept {
    const char mark = '\n';
    if (write_all(streams_.sys, pipe_[1], {&mark, kLookMark})) {
        usable_ = false;
        return false;
    }
    return true;
}

ReadResult PipeLook::read_input(std::span<char> into) noexcept {
    // Bytes that a look read back hold no packet, and the input holds them first: a read of no
    // more of them takes them whole. Any others go through read(), as do all once read() holds
    // bytes that it took ahead from the input: they come first.
    return read_full(into, [&](std::span<char> rest) {
        return done_ >= unseen_ && !uncut_.holds() ? read_some(streams_.sys, streams_.in, rest)
                                                   : read(rest);
    });
}

ReadResult PipeLook::read_seen(std::size_t count) noexcept {
    return read_input({buffer_.data(), std::min(count, widest_)});
}

Failure PipeLook::pass(std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    if (in_hop_) {
        // Out of the hop, a splice needs a pipe on the other side; elsewhere the bytes are read
        // and written.
        if (!streams_.out.info.is_pipe() || streams_.out.line_ends != nullptr) {
            return take_from_hop(count, true);
        }
        if (Failure failure = hop_->pass(streams_.out.fd, count)) {
            return failure;
        }
        done_ += count;
        check_invariant();
        return {};
    }
    while (count > 0 && !splice_refused_) {
        const Moved moved = splice_once(streams_.sys, streams_.in.fd, streams_.out.fd, count);
        if (moved.moved()) {
            count -= moved.count;
            done_ += moved.count;
        } else if (moved.kind == Moved::Kind::would_block &&
                   (streams_.sys.wait_ready(streams_.out.fd, Readiness::writable) >= 0 ||
                    errno == EINTR)) {
            // A non-blocking output that is full: the splice is taken up again once it drains.
            continue;
        } else {
            // Refused, or failing: a read and a write carry on and report what fails.
            splice_refused_ = true;
            usable_ = false;
        }
    }
    while (count > 0) {
        const ReadResult read = read_seen(count);
        if (read.failure) {
            return read.failure;
        }
        if (Failure failure =
                write_all_adding_crs(streams_.sys, streams_.out, {buffer_.data(), read.count})) {
            return failure;
        }
        done_ += read.count;
        count = read.count == 0 ? 0 : count - read.count;
    }
    check_invariant();
    return {};
}

ReadResult PipeLook::take(std::span<char> into) noexcept {
    if (in_hop_) {
        const std::span<char> taken = into.first(std::min(into.size(), seen_ - done_));
        if (Failure failure = hop_->take(taken)) {
            return {failure};
        }
        done_ += taken.size();
        check_invariant();
        return {{}, taken.size()};
    }
    const ReadResult read = read_input(into.first(std::min(into.size(), seen_ - done_)));
    done_ += read.count;
    check_invariant();
    return read;
}

Failure PipeLook::skip(std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    if (in_hop_) {
        return take_from_hop(count, false);
    }
    while (count > 0) {
        const ReadResult read = read_seen(count);
        if (read.failure || read.count == 0) {
            return read.failure;
        }
        done_ += read.count;
        count -= read.count;
    }
    check_invariant();
    return {};
}

Moved PipeLook::hold(int fd, std::size_t count) noexcept {
    count = std::min(count, seen_ - done_);
    const Moved moved =
        in_hop_ ? hop_->hold(fd, count) : splice_once(streams_.sys, streams_.in.fd, fd, count);
    if (moved.moved()) {
        done_ += moved.count;
        check_invariant();
    }
    return moved;
}

void PipeLook::check_invariant() const noexcept {
    DROPLINE_CHECK(chunk_ <= widest_ && widest_ <= capacity_, "a look fits the pipe of our own");
    DROPLINE_CHECK(!usable_ || (pipe_[0] >= 0 && capacity_ >= kLookPipeLeast),
                   "a look has the pipe of our own, with room for the mark");
    DROPLINE_CHECK(!splice_refused_ || !usable_, "a refused splice ends looking");
    DROPLINE_CHECK(unseen_ <= seen_ && done_ <= seen_ && seen_ <= widest_,
                   "the last look's counts lie within it");
    DROPLINE_CHECK(!in_hop_ || (hop_ && hop_->held() >= seen_ - done_),
                   "the hop holds the last look's bytes left, and then bytes no look has seen");
    DROPLINE_CHECK(in_hop_ || seen_ == done_ || !hop_ || hop_->held() == 0,
                   "the hop holds nothing while a look's bytes wait in the input");
}

}  // namespace dropline
