// The line window as a store: a look passes on what lies before the last lines and takes in
// the rest, a read takes in what it reads, and bytes held elsewhere come in a room at a time;
// whatever the window then lets go is written at once.
#include "removal/window_store.hpp"

#include <algorithm>
#include <cerrno>

namespace dropline {

WindowStore::WindowStore(const Streams& streams, PipeLook& look, std::uint64_t distance,
                         const Resources& resources) noexcept
    : streams_(streams),
      look_(look),
      window_(distance, resources.sizes, resources.memory),
      least_(streams.in.info.takes_whole_records() ? resources.sizes.io_block : 0) {}

Step WindowStore::step() noexcept {
    if (!window_.make_room(least_)) {
        return {false, Failure::out_of_memory()};
    }
    // A look costs a copy of what it sees and one of what the window takes in; it pays while
    // the window holds less than a look sees, and the rest is spliced.
    if (Step step; look_.usable() && window_.held() < look_.chunk() && look_step(step)) {
        return step;
    }
    // On a read error the held lines are not written: the target among them is unknown.
    const std::span<char> room = least_ != 0
                                     ? window_.room().first(std::min(window_.room().size(), least_))
                                     : window_.room();
    const ReadResult read = look_.read(room);
    if (read.failure || read.count == 0) {
        return {read.count == 0, read.failure};
    }
    return {false, write_all_adding_crs(streams_.sys, streams_.out, window_.commit(read.count))};
}

bool WindowStore::look_step(Step& step) noexcept {
    // The last lines lie, as far as the window's held bytes tell, within twice as many bytes of
    // the end. Where they reach further back, the look is taken in whole, and the window, which
    // then holds more, asks for a longer end the next time.
    const PipeLook::Seen seen = look_.look(std::max(look_.least_tail(), 2 * window_.held()));
    if (seen.refused()) {
        return false;
    }
    const LineWindow::Through through = window_.let_through(seen.bytes, seen.unseen);
    if (Failure failure = write_all_adding_crs(streams_.sys, streams_.out, through.held)) {
        step = {false, failure};
        return true;
    }
    if (Failure failure = look_.pass(through.count)) {
        step = {false, failure};
        return true;
    }
    step = {false, take_seen(seen.unseen + seen.bytes.size() - through.count)};
    return true;
}

template <typename Fill>
Failure WindowStore::feed(std::size_t count, Fill&& fill) noexcept {
    while (count > 0) {
        if (!window_.make_room()) {
            return Failure::out_of_memory();
        }
        const std::span<char> room = window_.room();
        const ReadResult read = fill(room.first(std::min(count, room.size())));
        if (read.failure) {
            return read.failure;
        }
        // Fewer bytes than were held elsewhere: a failure, where the loop would not end.
        if (read.count == 0) {
            return Failure::reading(EIO);
        }
        count -= read.count;
        if (Failure failure =
                write_all_adding_crs(streams_.sys, streams_.out, window_.commit(read.count))) {
            return failure;
        }
    }
    return {};
}

Failure WindowStore::take_seen(std::size_t count) noexcept {
    return feed(count, [&](std::span<char> room) { return look_.take(room); });
}

Failure WindowStore::take_pipes(PipeChain& pipes) noexcept {
    return feed(pipes.held(), [&](std::span<char> room) {
        return ReadResult{pipes.read_front(room), room.size()};
    });
}

Failure WindowStore::finish() noexcept {
    return write_all_adding_crs(streams_.sys, streams_.out, window_.finish());
}

}  // namespace dropline
