// Feeding the line window from a look, from memory and from pipes of the run's own.
#include "removal/window_feed.hpp"

#include <algorithm>
#include <cstring>

namespace dropline {

namespace {

// Fills the window's room with up to `count` bytes by `fill(room)`, which gives the count it
// put there, and commits them, until `count` are in or `fill` brings none.
template <typename Fill>
Failure feed(const Streams& streams, LineWindow& window, std::size_t count, bool& short_of,
             Fill&& fill) noexcept {
    short_of = false;
    while (count > 0) {
        if (!window.make_room()) {
            return Failure::out_of_memory();
        }
        const std::span<char> room = window.room();
        const ReadResult read = fill(room.first(std::min(count, room.size())));
        if (read.failure) {
            return read.failure;
        }
        if (read.count == 0) {
            short_of = true;
            return {};
        }
        count -= read.count;
        if (Failure failure =
                write_all_adding_crs(streams.sys, streams.out, window.commit(read.count))) {
            return failure;
        }
    }
    return {};
}

}  // namespace

Failure take_look_into_window(const Streams& streams, LineWindow& window, PipeLook& look,
                              std::size_t count, bool& ended) noexcept {
    return feed(streams, window, count, ended,
                [&](std::span<char> room) { return look.take(room); });
}

Failure copy_into_window(const Streams& streams, LineWindow& window,
                         std::span<const char> bytes) noexcept {
    bool short_of = false;
    return feed(streams, window, bytes.size(), short_of, [&](std::span<char> room) {
        std::memcpy(room.data(), bytes.data(), room.size());
        bytes = bytes.subspan(room.size());
        return ReadResult{{}, room.size()};
    });
}

Failure empty_pipes_into_window(const Streams& streams, LineWindow& window,
                                HeldPipes& pipes) noexcept {
    bool short_of = false;
    return feed(streams, window, pipes.held(), short_of, [&](std::span<char> room) {
        return ReadResult{pipes.read_front(room), room.size()};
    });
}

}  // namespace dropline
