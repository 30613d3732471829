// Removal counted from the start on any input: blocks go through the forward core until the
// target line is behind, then the rest of the input is copied. From a pipe, the input is looked
// at while the target lies ahead, and what is kept is spliced on; only the target's bytes are
// read, to be dropped.
#include "core/forward_dropper.hpp"
#include "io/block_io.hpp"
#include "io/copy.hpp"
#include "io/pipe_look.hpp"
#include "removal/strategies.hpp"

namespace dropline {

namespace {

// One look at the input pipe while the target lies ahead: the kept pieces of what was seen are
// spliced on and the rest skipped. False when the look was refused; `ended` at the input's end.
bool look_step(ForwardDropper& dropper, PipeLook& look, bool& ended, Failure& failure) noexcept {
    const PipeLook::Seen seen = look.look();
    if (seen.refused) {
        return false;
    }
    if (seen.bytes.empty()) {
        ended = true;
        return true;
    }
    std::size_t at = 0;
    for (const std::span<const char> piece : dropper.feed(seen.bytes)) {
        if (piece.empty()) {
            continue;
        }
        const auto start = static_cast<std::size_t>(piece.data() - seen.bytes.data());
        failure = look.skip(start - at);
        if (!failure) {
            failure = look.pass(piece.size());
        }
        if (failure) {
            return true;
        }
        at = start + piece.size();
    }
    failure = look.skip(seen.bytes.size() - at);
    return true;
}

}  // namespace

Failure remove_forward_from_stream(const Streams& streams, std::uint64_t target,
                                   const ReadBlock& block, const Resources& resources) noexcept {
    ForwardDropper dropper(target);
    ReadPlacement placement = read_placement(streams, std::nullopt);
    PipeLook look(streams, resources.sizes, resources.memory);
    while (!dropper.target_behind()) {
        // Inside the target, a read that drops its bytes costs less than a look and a read.
        if (look.usable() && dropper.target_ahead()) {
            bool ended = false;
            Failure failure;
            if (look_step(dropper, look, ended, failure)) {
                if (failure || ended) {
                    return failure;
                }
                continue;
            }
        }
        const std::span<char> room = placement.room(block);
        const ReadResult read = read_some(streams.sys, streams.in, room);
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            return check_not_shrunk(streams);
        }
        const Pieces kept = dropper.feed(room.first(read.count));
        if (Failure failure = write_all(streams.sys, streams.out, kept)) {
            return failure;
        }
        std::size_t written = 0;
        for (const std::span<const char> piece : kept) {
            written += piece.size();
        }
        placement.advance(read.count, written);
    }
    return copy_extent(streams, {}, block, resources.sizes.zero_copy_chunk);
}

}  // namespace dropline
