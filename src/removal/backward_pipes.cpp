// Holding the last lines in pipes of the run's own. Each look at the input is read back whole
// (the packet rule, io/pipe_look.hpp), counted in newlines, and the looked-at pages are spliced
// from the input into the chain of pipes; chunks that lie before the last lines leave the front
// of the chain by splice, so no held byte is copied but by the look. At the end, the one or two
// chunks that hold the target line are read, and everything else leaves by splice.
#include "removal/backward_pipes.hpp"

#include "core/check.hpp"
#include "core/line_ledger.hpp"
#include "core/newlines.hpp"
#include "io/block_io.hpp"
#include "io/held_pipes.hpp"
#include "removal/window_feed.hpp"

namespace dropline {

namespace {

class PipeHold {
  public:
    PipeHold(const Streams& streams, LineWindow& window, PipeLook& look, std::uint64_t distance,
             const Resources& resources, const HoldBudget& budget) noexcept
        : streams_(streams),
          window_(window),
          look_(look),
          pipes_(streams.sys, budget, resources.memory),
          ledger_(distance, look.chunk(), resources.memory),
          buffer_(resources.memory, look.chunk()) {}

    HeldOutcome run() noexcept;

  private:
    Failure take_in_window() noexcept;
    // Bytes taken into the pipes are accounted for.
    [[nodiscard]] bool account(std::span<const char> bytes) noexcept { return ledger_.add(bytes); }
    // The pipes serve no more: their bytes, then `left`, then `unseen` bytes of the last look go
    // into the window, and the run goes on there.
    HeldOutcome back_to_window(std::span<const char> left, std::size_t unseen) noexcept;
    // At the end of the input: every held byte but the target line's goes out.
    Failure finish() noexcept;
    // What a flush came to: the held bytes before the last lines went out, or the pipes cannot
    // show them (the run goes on in the window), or a peek or a send failed.
    struct Flushed {
        enum class Outcome { done, cannot_show, failed };
        Outcome outcome = Outcome::done;
        Failure failure{};  // when failed
    };
    // Where the input has nothing waiting: the held bytes before the last lines go out now, as
    // the window would write them.
    [[nodiscard]] Flushed flush() noexcept;
    // Reads chunk `i` of the ledger, which now leads the pipes, into the buffer.
    Failure read_chunk(std::size_t i, std::span<const char>& bytes) noexcept;

    const Streams& streams_;
    LineWindow& window_;
    PipeLook& look_;
    HeldPipes pipes_;
    LineLedger ledger_;
    PageBlock buffer_;  // a look's worth, for reads that a look refuses and for the end
};

Failure PipeHold::take_in_window() noexcept {
    for (const std::span<const char> piece : window_.hand_over()) {
        const HeldPipes::Taken taken = pipes_.write_in(piece);
        if (taken.failure) {
            return taken.failure;
        }
        if (!account(piece.first(taken.count))) {
            return Failure::out_of_memory();
        }
        if (taken.count != piece.size()) {
            // The pipes were reserved for these bytes, and took fewer.
            return Failure::reading(EIO);
        }
    }
    return {};
}

HeldOutcome PipeHold::back_to_window(std::span<const char> left, std::size_t unseen) noexcept {
    if (Failure failure = empty_pipes_into_window(streams_, window_, pipes_)) {
        return {true, failure};
    }
    if (Failure failure = copy_into_window(streams_, window_, left)) {
        return {true, failure};
    }
    bool ended = false;
    if (Failure failure = take_look_into_window(streams_, window_, look_, unseen, ended)) {
        return {true, failure};
    }
    if (ended) {
        return {true, write_all_adding_crs(streams_.sys, streams_.out, window_.finish())};
    }
    return {false, {}};
}

Failure PipeHold::read_chunk(std::size_t i, std::span<const char>& bytes) noexcept {
    const std::span<char> into{buffer_.data(), ledger_.chunk(i).bytes};
    if (Failure failure = pipes_.read_front(into)) {
        return failure;
    }
    bytes = into;
    return {};
}

Failure PipeHold::finish() noexcept {
    const LineLedger::Target target = ledger_.target();
    if (!target.found) {
        return pipes_.send(pipes_.held(), streams_.out);
    }
    // The chunks before the target's first go out whole. The ledger keeps them: its indices
    // stay those of the target.
    std::size_t before = 0;
    for (std::size_t i = 0; i < target.start_chunk; ++i) {
        before += ledger_.chunk(i).bytes;
    }
    if (Failure failure = pipes_.send(before, streams_.out)) {
        return failure;
    }
    std::span<const char> bytes;
    if (Failure failure = read_chunk(target.start_chunk, bytes)) {
        return failure;
    }
    const std::size_t start =
        target.start_newline == 0 ? 0 : find_nth_newline(bytes, target.start_newline) + 1;
    if (Failure failure = write_all_adding_crs(streams_.sys, streams_.out, bytes.first(start))) {
        return failure;
    }
    if (target.end_chunk != target.start_chunk) {
        // Chunks within the target line are dropped whole.
        std::size_t inner = 0;
        for (std::size_t i = target.start_chunk + 1; i < target.end_chunk; ++i) {
            inner += ledger_.chunk(i).bytes;
        }
        if (Failure failure = pipes_.drop(inner)) {
            return failure;
        }
        if (Failure failure = read_chunk(target.end_chunk, bytes)) {
            return failure;
        }
    }
    const std::size_t end = target.end_newline == LineLedger::kToTheEnd
                                ? bytes.size()
                                : find_nth_newline(bytes, target.end_newline) + 1;
    if (Failure failure = write_all_adding_crs(streams_.sys, streams_.out, bytes.subspan(end))) {
        return failure;
    }
    return pipes_.send(pipes_.held(), streams_.out);
}

PipeHold::Flushed PipeHold::flush() noexcept {
    using enum Flushed::Outcome;
    // The cut lies in the oldest chunk, once no chunk is releasable; its bytes are copied from
    // the front, a part at a time, up to the cut, and each part goes out as it is found.
    for (std::uint64_t cut = ledger_.cut(); cut > 0; cut = ledger_.cut()) {
        const ReadResult peeked =
            pipes_.peek({buffer_.data(), std::min(buffer_.size(), ledger_.chunk(0).bytes)});
        if (peeked.failure) {
            return {.outcome = failed, .failure = peeked.failure};
        }
        if (peeked.count == 0) {
            return {.outcome = cannot_show};
        }
        const std::span<const char> bytes{buffer_.data(), peeked.count};
        const std::size_t newline = cut > bytes.size()
                                        ? kNoNewline
                                        : find_nth_newline(bytes, static_cast<std::size_t>(cut));
        const std::size_t sent = newline == kNoNewline ? bytes.size() : newline + 1;
        const std::size_t newlines =
            newline == kNoNewline ? count_newlines(bytes) : static_cast<std::size_t>(cut);
        if (Failure failure = pipes_.send(sent, streams_.out)) {
            return {.outcome = failed, .failure = failure};
        }
        ledger_.cut_front(sent, newlines, bytes[sent - 1] == '\n');
    }
    return {.outcome = done};
}

HeldOutcome PipeHold::run() noexcept {
    // The window's bytes go first, into pipes had for them beforehand.
    if (!pipes_.usable() || !buffer_ || !pipes_.reserve(window_.held())) {
        return {};
    }
    if (Failure failure = take_in_window()) {
        return {true, failure};
    }
    for (;;) {
        // The chunks before the last lines go out in one move; a failed one ends the run.
        std::size_t releasable = 0;
        for (std::size_t bytes = ledger_.releasable(); bytes > 0; bytes = ledger_.releasable()) {
            releasable += bytes;
            ledger_.release();
        }
        if (Failure failure = pipes_.send(releasable, streams_.out)) {
            return {true, failure};
        }
        // Output follows input: before the look waits for more, what the window would have
        // written is written.
        if (!look_.holds_unseen() && !streams_.sys.ready_now(streams_.in.fd)) {
            const Flushed flushed = flush();
            if (flushed.outcome == Flushed::Outcome::cannot_show) {
                return back_to_window({}, 0);
            }
            if (flushed.outcome == Flushed::Outcome::failed) {
                return {true, flushed.failure};
            }
        }
        // Each look takes as much as the look's pipe gives, and the ledger counts it in chunks.
        const PipeLook::Seen seen = look_.look(0, true);
        if (seen.refused()) {
            if (!look_.usable()) {
                return back_to_window({}, 0);
            }
            // The look saw too little to act on, or the end: a read takes what there is.
            const ReadResult read = look_.read({buffer_.data(), buffer_.size()});
            if (read.failure) {
                return {true, read.failure};
            }
            if (read.count == 0) {
                return {true, finish()};
            }
            const std::span<const char> bytes{buffer_.data(), read.count};
            const HeldPipes::Taken taken = pipes_.write_in(bytes);
            if (taken.failure) {
                return {true, taken.failure};
            }
            if (!account(bytes.first(taken.count))) {
                return {true, Failure::out_of_memory()};
            }
            if (taken.count != bytes.size()) {
                return back_to_window(bytes.subspan(taken.count), 0);
            }
            continue;
        }
        DROPLINE_CHECK(seen.unseen == 0, "a look of held bytes is read back whole");
        const HeldPipes::Taken taken = pipes_.take_seen(look_, seen.bytes.size());
        if (!account(seen.bytes.first(taken.count))) {
            return {true, Failure::out_of_memory()};
        }
        if (taken.stop == HeldPipes::Taken::Stop::input_gone) {
            return {true, finish()};
        }
        if (taken.stop == HeldPipes::Taken::Stop::budget) {
            return back_to_window({}, seen.bytes.size() - taken.count);
        }
    }
}

}  // namespace

HeldOutcome hold_in_pipes(const Streams& streams, LineWindow& window, PipeLook& look,
                          std::uint64_t distance, const Resources& resources) noexcept {
    // The window waits in pipes only on its way into an output pipe. Into anything else the
    // window in memory costs less: the bytes are copied once either way, and the pipes add
    // three moves of each.
    if (!streams.out.info.keeps_packet_marks()) {
        return {};
    }
    const HoldBudget budget = hold_budget(streams.sys, resources.sizes);
    // The pipes take the window's bytes and at least two looks more, or the window keeps them.
    if (!budget.usable() || look.chunk() == 0 || window.held() + 2 * look.chunk() > budget.bytes) {
        return {};
    }
    // The bytes bound for the pipes go through the hop where it serves, which strips their
    // packet marks, and a look through it copies out only what the ledger counts, a piece at a
    // time; elsewhere each look is read back whole.
    (void)look.open_hop();
    PipeHold hold(streams, window, look, distance, resources, budget);
    return hold.run();
}

}  // namespace dropline
