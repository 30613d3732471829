// Holding the last lines in pipes of the run's own. Each look at the input is counted in
// newlines by the ledger, and the looked-at bytes are spliced from the hop's socket into the
// chain of pipes, with no packet mark (io/pipe_look.hpp); chunks that lie before the last lines
// leave the front of the chain by splice, so no held byte is copied but by the look. At the end,
// the chunk that ends the target line is read, and everything else leaves by splice.
#include "removal/pipe_store.hpp"

#include "core/check.hpp"
#include "core/newlines.hpp"

namespace dropline {

bool PipeStore::wanted(const Streams& streams, const WindowStore& window,
                       const PipeLook& look) noexcept {
    return streams.out.info.keeps_packet_marks() && look.usable() && window.held() >= look.chunk();
}

PipeStore::PipeStore(const Streams& streams, PipeLook& look, WindowStore& window,
                     std::uint64_t distance, const Resources& resources) noexcept
    : streams_(streams),
      look_(look),
      window_(window),
      budget_(chain_budget(streams.sys, resources.sizes)),
      pipes_(streams.sys, budget_, resources.memory),
      ledger_(distance, look.chunk(), resources.memory),
      buffer_(resources.memory, look.chunk() + resources.sizes.page, resources.sizes.page),
      scratch_{{buffer_.data(), buffer_.size()}, look.chunk(), resources.sizes.page} {}

PipeStore::Started PipeStore::start() noexcept {
    // The pipes take the window's bytes and at least two looks more, or the window keeps them.
    if (!budget_.usable() || look_.chunk() == 0 ||
        window_.held() + 2 * look_.chunk() > budget_.bytes || !pipes_.usable() || !buffer_ ||
        !pipes_.reserve(window_.held())) {
        return {};
    }
    for (const std::span<const char> piece : window_.window().hand_over()) {
        const PipeChain::Taken taken = pipes_.write_in(piece);
        if (taken.failure) {
            return {true, taken.failure};
        }
        if (!ledger_.add(piece.first(taken.count))) {
            return {true, Failure::out_of_memory()};
        }
        if (taken.count != piece.size()) {
            // The pipes were reserved for these bytes, and took fewer.
            return {true, Failure::reading(EIO)};
        }
    }
    return {true, {}};
}

Step PipeStore::spill(std::size_t unseen) noexcept {
    if (Failure failure = window_.take_pipes(pipes_)) {
        return {false, failure, true};
    }
    return {false, window_.take_seen(unseen), true};
}

Failure PipeStore::finish() noexcept {
    // What lies before the last lines goes out as a flush sends it, and the held bytes then
    // start with the target line, where they hold as many lines as the distance.
    if (Failure failure = send_releasable()) {
        return failure;
    }
    if (const Step flushed = flush(); flushed.failure || flushed.spilled) {
        return flushed.failure ? flushed.failure : window_.finish();
    }
    if (!ledger_.target_is_first()) {
        return pipes_.send(pipes_.held(), streams_.out, scratch_);
    }
    // Chunks without a newline lie within the target line and are dropped whole; the chunk that
    // ends it is read, and what follows its first newline is written.
    std::size_t inner = 0;
    std::size_t last = 0;
    for (; last + 1 < ledger_.count() && ledger_.chunk(last).newlines == 0; ++last) {
        inner += ledger_.chunk(last).bytes;
    }
    if (Failure failure = pipes_.drop(inner, scratch_)) {
        return failure;
    }
    const std::span<char> bytes{buffer_.data(), ledger_.chunk(last).bytes};
    if (Failure failure = pipes_.read_front(bytes)) {
        return failure;
    }
    // No newline: the target is the unfinished last line, and nothing follows it.
    const std::size_t newline = find_newline(bytes);
    if (newline != kNoNewline) {
        if (Failure failure =
                write_all_adding_crs(streams_.sys, streams_.out, bytes.subspan(newline + 1))) {
            return failure;
        }
    }
    return pipes_.send(pipes_.held(), streams_.out, scratch_);
}

Failure PipeStore::send_releasable() noexcept {
    std::size_t releasable = 0;
    for (std::size_t bytes = ledger_.releasable(); bytes > 0; bytes = ledger_.releasable()) {
        releasable += bytes;
        ledger_.release();
    }
    return pipes_.send(releasable, streams_.out, scratch_);
}

Step PipeStore::flush() noexcept {
    // The cut lies in the oldest chunk, once no chunk is releasable; its bytes are copied from
    // the front, a part at a time, up to the cut, and each part goes out as it is found.
    for (std::uint64_t cut = ledger_.cut(); cut > 0; cut = ledger_.cut()) {
        const ReadResult peeked =
            pipes_.peek({buffer_.data(), std::min(look_.chunk(), ledger_.chunk(0).bytes)});
        if (peeked.failure) {
            return {false, peeked.failure};
        }
        if (peeked.count == 0) {
            return spill(0);
        }
        const std::span<const char> bytes{buffer_.data(), peeked.count};
        const std::size_t newline = cut > bytes.size()
                                        ? kNoNewline
                                        : find_nth_newline(bytes, static_cast<std::size_t>(cut));
        const std::size_t sent = newline == kNoNewline ? bytes.size() : newline + 1;
        const std::size_t newlines =
            newline == kNoNewline ? count_newlines(bytes) : static_cast<std::size_t>(cut);
        // Told before the send, which may read through the same bytes.
        const bool ends_line = bytes[sent - 1] == '\n';
        if (Failure failure = pipes_.send(sent, streams_.out, scratch_)) {
            return {false, failure};
        }
        ledger_.cut_front(sent, newlines, ends_line);
    }
    return {};
}

Step PipeStore::step() noexcept {
    if (Failure failure = send_releasable()) {
        return {false, failure};
    }
    // Output follows input: before the look waits for more, what the window would have
    // written is written.
    if (!look_.holds_unseen() && !streams_.sys.ready_now(streams_.in.fd)) {
        if (const Step flushed = flush(); flushed.failure || flushed.spilled) {
            return flushed;
        }
    }
    // Each look sees a peek's worth of a fill of the hop, and the ledger counts it in chunks.
    const PipeLook::Seen seen = look_.look();
    // A look refused while the hop serves found the end of the input; one that no longer
    // serves leaves the window to go on.
    if (seen.refused()) {
        return look_.usable() ? Step{true, {}} : spill(0);
    }
    DROPLINE_CHECK(seen.unseen == 0, "a look of held bytes sees them all");
    const std::size_t taken = pipes_.take_seen(look_, seen.bytes.size());
    if (!ledger_.add(seen.bytes.first(taken))) {
        return {false, Failure::out_of_memory()};
    }
    return taken < seen.bytes.size() ? spill(seen.bytes.size() - taken) : Step{};
}

}  // namespace dropline
