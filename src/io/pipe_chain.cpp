// The chain of pipes that holds bytes in the kernel: its budget, and the moves in and out.
#include "io/pipe_chain.hpp"

#include <algorithm>
#include <cerrno>

#include "core/check.hpp"
#include "io/copy.hpp"
#include "io/pipe_moves.hpp"

namespace dropline {

ChainBudget chain_budget(SystemCalls& sys, const BufferSizes& sizes) noexcept {
    std::uint64_t user = sys.pipe_user_limit();
    if (user == 0) {
        user = kStockPipeUserLimit;
    }
    const std::uint64_t bytes =
        std::min<std::uint64_t>(user / kHeldShareOfUserPipes, sizes.window_max);
    const std::uint64_t by_descriptors = sys.descriptor_limit() / kHeldShareOfDescriptors / 2;
    if (sizes.pipe_size == 0) {
        return {};
    }
    const auto pipes = static_cast<std::size_t>(std::min(bytes / sizes.pipe_size, by_descriptors));
    // One pipe of the budget is the one that peek() copies through; the others hold bytes.
    if (pipes < 2) {
        return {};
    }
    return {pipes - 1, sizes.pipe_size, (pipes - 1) * sizes.pipe_size};
}

PipeChain::PipeChain(SystemCalls& sys, const ChainBudget& budget, Memory memory) noexcept
    : sys_(sys), budget_(budget) {
    if (budget_.usable()) {
        pipes_ = HeapArray<Pipe>(memory, budget_.pipes);
        usable_ = static_cast<bool>(pipes_);
    }
}

PipeChain::~PipeChain() {
    for (std::size_t i = 0; i < opened_; ++i) {
        (void)sys_.close(at(i).read);
        (void)sys_.close(at(i).write);
    }
    for (const int fd : {peek_[0], peek_[1], discard_}) {
        if (fd >= 0) {
            (void)sys_.close(fd);
        }
    }
}

bool PipeChain::open(Pipe& pipe) noexcept {
    int fds[2] = {-1, -1};
    if (sys_.open_pipe(fds) != 0) {
        return false;
    }
    // A pipe of less than the size asked means that the user's pipes are at their limit, or
    // that the system will not give more: the chain ends there.
    (void)sys_.set_pipe_size(fds[1], budget_.pipe_bytes);
    const int capacity = sys_.pipe_size(fds[1]);
    if (capacity < 0 || static_cast<std::size_t>(capacity) < budget_.pipe_bytes ||
        sys_.set_nonblocking(fds[1]) != 0) {
        (void)sys_.close(fds[0]);
        (void)sys_.close(fds[1]);
        return false;
    }
    pipe = {fds[0], fds[1], 0, false};
    return true;
}

PipeChain::Pipe* PipeChain::newest() noexcept {
    if (!usable_) {
        return nullptr;
    }
    if (count_ > 0 && !at(count_ - 1).full) {
        return &at(count_ - 1);
    }
    if (count_ == opened_) {
        if (opened_ == budget_.pipes || !open(at(opened_))) {
            return nullptr;
        }
        ++opened_;
    }
    ++count_;
    check_invariant();
    return &at(count_ - 1);
}

bool PipeChain::reserve(std::size_t bytes) noexcept {
    if (!usable_) {
        return false;
    }
    if (peek_[0] < 0) {
        if (sys_.open_pipe(peek_) != 0) {
            peek_[0] = peek_[1] = -1;
            return false;
        }
        const int room = sys_.pipe_size(peek_[1]);
        if (room <= 0) {
            return false;
        }
        peek_room_ = static_cast<std::size_t>(room);
    }
    std::size_t room =
        count_ > 0 && !at(count_ - 1).full ? budget_.pipe_bytes - at(count_ - 1).bytes : 0;
    room += (opened_ - count_) * budget_.pipe_bytes;
    while (room < bytes) {
        if (opened_ == budget_.pipes || !open(at(opened_))) {
            return false;
        }
        ++opened_;
        room += budget_.pipe_bytes;
    }
    return true;
}

std::size_t PipeChain::take_seen(PipeLook& look, std::size_t count) noexcept {
    std::size_t taken = 0;
    while (taken < count) {
        Pipe* pipe = newest();
        if (pipe == nullptr) {
            break;
        }
        const Moved moved = look.splice_into(pipe->write, std::min(count - taken, room(*pipe)));
        if (moved.moved()) {
            took(*pipe, moved.count);
            taken += moved.count;
            continue;
        }
        // A pipe that holds bytes and would block is full: the next one takes them.
        if (moved.kind == Moved::Kind::would_block && pipe->bytes > 0) {
            pipe->full = true;
            continue;
        }
        // Anything else (refused, failing, an empty pipe that takes none) leaves the rest to the
        // look, which takes it in as where the budget ends.
        break;
    }
    check_invariant();
    return taken;
}

PipeChain::Taken PipeChain::write_in(std::span<const char> bytes) noexcept {
    Taken taken;
    while (taken.count < bytes.size()) {
        Pipe* pipe = newest();
        if (pipe == nullptr) {
            break;
        }
        const ssize_t written = sys_.write(pipe->write, bytes.data() + taken.count,
                                           std::min(bytes.size() - taken.count, room(*pipe)));
        if (written > 0) {
            took(*pipe, static_cast<std::size_t>(written));
            taken.count += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (pipe->bytes > 0 && (written == 0 || errno == EAGAIN)) {
            pipe->full = true;
        } else {
            // A pipe of the chain that takes nothing, empty as it is.
            taken.failure = Failure::reading(written == 0 ? EIO : errno);
            break;
        }
    }
    check_invariant();
    return taken;
}

void PipeChain::took(Pipe& pipe, std::size_t count) noexcept {
    pipe.bytes += count;
    held_ += count;
    pipe.full = pipe.bytes >= budget_.pipe_bytes;
}

void PipeChain::taken_from_front(std::size_t count) noexcept {
    Pipe& front = at(0);
    front.bytes -= count;
    held_ -= count;
    if (front.bytes > 0) {
        return;
    }
    front.full = false;
    if (count_ == 1) {
        return;
    }
    // The emptied pipe moves behind the others that are open, for reuse.
    const Pipe emptied = front;
    front = {};
    first_ = (first_ + 1) % budget_.pipes;
    --count_;
    at(opened_ - 1) = emptied;
}

Failure PipeChain::read_front(std::span<char> into) noexcept {
    DROPLINE_CHECK(into.size() <= held_, "only held bytes are read");
    std::size_t done = 0;
    while (done < into.size()) {
        const std::size_t part = std::min(into.size() - done, at(0).bytes);
        // Asked for more than the chain holds: a failure, where the loop would not end.
        if (part == 0) {
            return Failure::reading(EIO);
        }
        const ReadResult read = read_full(sys_, Stream{at(0).read, {}}, into.subspan(done, part));
        if (read.failure) {
            return read.failure;
        }
        if (read.count != part) {
            return Failure::reading(EIO);
        }
        taken_from_front(part);
        done += part;
    }
    check_invariant();
    return {};
}

ReadResult PipeChain::peek(std::span<char> into) noexcept {
    if (count_ == 0 || peek_[0] < 0) {
        return {};
    }
    // tee copies from the front pipe alone, and no more than the peek pipe holds: it is empty
    // before each peek, so the tee never waits.
    const std::size_t wanted = std::min({into.size(), at(0).bytes, peek_room_});
    const Moved copied = tee_once(sys_, at(0).read, peek_[1], wanted);
    if (!copied.moved()) {
        return {};
    }
    const std::size_t count = copied.count;
    const ReadResult read = read_full(sys_, Stream{peek_[0], {}}, into.first(count));
    if (read.failure) {
        return read;
    }
    return read.count == count ? read : ReadResult{Failure::reading(EIO), 0};
}

Failure PipeChain::move_out(std::size_t count, const Stream& out,
                            const ReadBlock& scratch) noexcept {
    while (count > 0) {
        const std::size_t part = std::min(count, at(0).bytes);
        // Asked for more than the chain holds: a failure, where the loop would not end.
        if (part == 0) {
            return Failure::reading(EIO);
        }
        const Streams front{sys_, Stream{at(0).read, FileInfo{.kind = FileKind::pipe}}, out};
        if (Failure failure = copy_extent(front, {std::nullopt, part}, scratch, part)) {
            return failure;
        }
        taken_from_front(part);
        count -= part;
    }
    check_invariant();
    return {};
}

Failure PipeChain::send(std::size_t count, const Stream& out, const ReadBlock& scratch) noexcept {
    DROPLINE_CHECK(count <= held_, "only held bytes are sent");
    return move_out(count, out, scratch);
}

Failure PipeChain::drop(std::size_t count, const ReadBlock& scratch) noexcept {
    DROPLINE_CHECK(count <= held_, "only held bytes are dropped");
    if (discard_ < 0 && !discard_tried_) {
        discard_tried_ = true;
        discard_ = sys_.open_discard();
    }
    if (discard_ >= 0) {
        return move_out(count, Stream{discard_, FileInfo{.kind = FileKind::character_device}},
                        scratch);
    }
    // Without /dev/null, the bytes are read and left.
    while (count > 0) {
        const std::size_t part = std::min(count, scratch.read_size);
        if (Failure failure = read_front(scratch.bytes.first(part))) {
            return failure;
        }
        count -= part;
    }
    return {};
}

#if defined(DROPLINE_CHECKS)
void PipeChain::check_invariant() const noexcept {
    DROPLINE_CHECK(count_ <= opened_ && opened_ <= budget_.pipes, "the chain's pipes are open");
    std::size_t held = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        DROPLINE_CHECK(i + 1 == count_ || at(i).bytes > 0,
                       "each pipe before the newest holds bytes");
        held += at(i).bytes;
    }
    for (std::size_t i = count_; i < opened_; ++i) {
        DROPLINE_CHECK(at(i).bytes == 0 && !at(i).full, "a pipe kept for reuse is empty");
    }
    DROPLINE_CHECK(held == held_, "held_ is the sum of the chain's bytes");
}
#endif

}  // namespace dropline
