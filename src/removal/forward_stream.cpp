// Removal counted from the start on any input: blocks go through the forward core until the
// target line is behind, then the rest of the input is copied. From a pipe into a pipe, the
// input is looked at while the target lies ahead, and what is kept is spliced on; only the
// target's bytes are read, to be dropped. Into a pipe, the rest goes through the hop, which
// leaves no packet mark.
#include <cerrno>
#include <optional>

#include "core/forward_dropper.hpp"
#include "io/block_io.hpp"
#include "io/copy.hpp"
#include "io/in_place.hpp"
#include "io/pipe_look.hpp"
#include "removal/strategies.hpp"

namespace dropline {

namespace {

// One look at the input pipe while the target lies ahead: the kept pieces of what was seen are
// spliced on and the rest skipped. Nothing when the look was refused, and a read is to go on.
std::optional<Failure> splice_kept_of_look(ForwardDropper& dropper, PipeLook& look) noexcept {
    const PipeLook::Seen seen = look.look();
    if (seen.refused()) {
        return std::nullopt;
    }
    std::size_t at = 0;
    for (const std::span<const char> piece : dropper.feed(seen.bytes)) {
        if (piece.empty()) {
            continue;
        }
        const auto start = static_cast<std::size_t>(piece.data() - seen.bytes.data());
        if (Failure failure = look.skip(start - at)) {
            return failure;
        }
        if (Failure failure = look.pass(piece.size())) {
            return failure;
        }
        at = start + piece.size();
    }
    return look.skip(seen.bytes.size() - at);
}

// A splice from a pipe into a pipe carries the input's packet marks (a writer's O_DIRECT, which
// the reading end does not show) into the output. So into a pipe, the rest goes through the hop,
// which strips them, and where it does not serve, it is read and written (see PipeLook).
// Elsewhere the marks do not matter.
Failure copy_rest(const Streams& streams, PipeLook& look, const ReadBlock& block,
                  const BufferSizes& sizes) noexcept {
    if (!streams.in.info.can_splice_from() || !streams.out.info.keeps_packet_marks() ||
        streams.out.line_ends != nullptr) {
        if (Failure failure = look.pass_taken()) {
            return failure;
        }
        return copy_extent(streams, {}, block, sizes.zero_copy_chunk, &look);
    }
    for (;;) {
        // Through the hop, the rest needs no look: it leaves the socket with no packet mark.
        if (const std::optional<Failure> relayed = look.relay_rest()) {
            return *relayed;
        }
        const std::span<char> room = block.bytes.first(block.read_size);
        const ReadResult read = look.read(room);
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            return {};
        }
        if (Failure failure =
                write_all_adding_crs(streams.sys, streams.out, room.first(read.count))) {
            return failure;
        }
    }
}

}  // namespace

Failure remove_forward_from_stream(const Streams& streams, std::uint64_t target,
                                   const ReadBlock& block, const Resources& resources) noexcept {
    ForwardDropper dropper(target);
    ReadPlacement placement = read_placement(streams, std::nullopt);
    PipeLook look(streams, resources.sizes, resources.memory);
    // In an edit in place, what is kept before the target already lies where it would be
    // written; with no target, all of the rest does, and none of it needs reading.
    InPlaceOutput output(streams);
    std::int64_t read_at = streams.in.info.offset;
    const std::int64_t size = streams.in.info.size;
    if (target == 0 && read_at < size &&
        output.pass_over(read_at, static_cast<std::uint64_t>(size - read_at))) {
        if (streams.sys.seek(streams.in.fd, size - read_at, Whence::current) < 0) {
            return Failure::reading(errno);
        }
        if (Failure failure = output.catch_up()) {
            return failure;
        }
        return check_not_shrunk(streams);
    }
    while (!dropper.target_behind()) {
        // Inside the target, a read that drops its bytes costs less than a look and a read.
        if (look.usable() && dropper.target_ahead()) {
            if (const std::optional<Failure> looked = splice_kept_of_look(dropper, look)) {
                if (*looked) {
                    return *looked;
                }
                continue;
            }
        }
        const std::span<char> room = placement.room(block);
        const ReadResult read = look.read(room);
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            const Failure failure = output.catch_up();
            return failure ? failure : check_not_shrunk(streams);
        }
        const Pieces kept = dropper.feed(room.first(read.count));
        if (Failure failure = output.write(room.first(read.count), read_at, kept)) {
            return failure;
        }
        read_at += static_cast<std::int64_t>(read.count);
        std::size_t written = 0;
        for (const std::span<const char> piece : kept) {
            written += piece.size();
        }
        placement.advance(read.count, written);
    }
    if (Failure failure = output.catch_up()) {
        return failure;
    }
    return copy_rest(streams, look, block, resources.sizes);
}

}  // namespace dropline
