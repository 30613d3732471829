// Removal counted from the end on any input: reads go straight into the line window, and all
// that the window lets go is written at once, so output follows input. From a pipe, while the
// window holds less than a look's worth, the input is looked at first: what lies before the
// last lines is spliced on, and only the rest is read into the window. While the last lines lie
// within the end of a look, only that end is looked at, and the rest of it is not even copied.
// A window larger than a look is held in pipes where they can hold it (backward_pipes.cpp).
#include <algorithm>

#include "core/line_window.hpp"
#include "io/block_io.hpp"
#include "io/pipe_look.hpp"
#include "removal/backward_pipes.hpp"
#include "removal/strategies.hpp"
#include "removal/window_feed.hpp"

namespace dropline {

namespace {

// How a look went: the window goes on looking, or a read is to go on, or the input ended; or it
// failed.
struct Looked {
    enum class Step { more, refused, ended } step = Step::more;
    Failure failure;
};

// One look at the input pipe: the held bytes and the leading bytes seen that lie before the
// last lines go out, and the rest seen is read into the window.
Looked look_into_window(const Streams& streams, LineWindow& window, PipeLook& look) noexcept {
    // The last lines lie, as far as the window's held bytes tell, within twice as many bytes of
    // the end. Where they reach further back, the look is taken in whole, and the window, which
    // then holds more, asks for a longer end the next time.
    const PipeLook::Seen seen = look.look(std::max(look.least_tail(), 2 * window.held()));
    if (seen.refused()) {
        return {Looked::Step::refused, {}};
    }
    const LineWindow::Through through = window.let_through(seen.bytes, seen.unseen);
    if (Failure failure = write_all_adding_crs(streams.sys, streams.out, through.held)) {
        return {Looked::Step::more, failure};
    }
    if (Failure failure = look.pass(through.count)) {
        return {Looked::Step::more, failure};
    }
    bool ended = false;
    if (Failure failure = take_look_into_window(
            streams, window, look, seen.unseen + seen.bytes.size() - through.count, ended)) {
        return {Looked::Step::more, failure};
    }
    // Where the input no longer holds what was seen, another reader took it.
    return {ended ? Looked::Step::ended : Looked::Step::more, {}};
}

}  // namespace

Failure remove_backward_from_stream(const Streams& streams, std::uint64_t distance,
                                    const Resources& resources) noexcept {
    LineWindow window(distance, resources.sizes, resources.memory);
    // A read of a socket of records takes one record whole only where it has room for it: each
    // is given a whole read block, as a read counting from the start is, and no more, so that
    // whether a record fits never depends on where in a block the read lands.
    const std::size_t least = streams.in.info.takes_whole_records() ? resources.sizes.io_block : 0;
    PipeLook look(streams, resources.sizes, resources.memory);
    bool may_hold_in_pipes = true;
    for (;;) {
        if (!window.make_room(least)) {
            return Failure::out_of_memory();
        }
        // A look costs a copy of what it sees and one of what the window takes in; it pays
        // while the window holds less than a look sees, and the rest is spliced.
        if (look.usable() && window.held() < look.chunk()) {
            const Looked looked = look_into_window(streams, window, look);
            if (looked.failure) {
                return looked.failure;
            }
            if (looked.step == Looked::Step::ended) {
                break;
            }
            if (looked.step == Looked::Step::more) {
                continue;
            }
        }
        // A larger window waits in pipes where they can hold it: a look then costs the only
        // copy of each byte. Once they cannot, the window holds it here to the end.
        if (may_hold_in_pipes && look.usable() && window.held() >= look.chunk()) {
            may_hold_in_pipes = false;
            const HeldOutcome held = hold_in_pipes(streams, window, look, distance, resources);
            if (held.finished) {
                return held.failure;
            }
            continue;
        }
        // On a read error the held lines are not written: the target among them is unknown.
        const std::span<char> room =
            least != 0 ? window.room().first(std::min(window.room().size(), least)) : window.room();
        const ReadResult read = look.read(room);
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            break;
        }
        if (Failure failure =
                write_all_adding_crs(streams.sys, streams.out, window.commit(read.count))) {
            return failure;
        }
    }
    return write_all_adding_crs(streams.sys, streams.out, window.finish());
}

}  // namespace dropline
