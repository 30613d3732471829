// Reads of an input pipe itself with room for all that the pipe holds.
#include "io/uncut_reads.hpp"

#include <algorithm>
#include <cstring>

#include "core/buffer_sizes.hpp"

namespace dropline {

std::optional<ReadResult> UncutReads::read_direct(std::span<char> into) noexcept {
    if (holds()) {
        return std::nullopt;
    }
    // Asked at each read: the writer may resize the pipe.
    room_ = streams_.in.info.is_pipe() && !into.empty()
                ? uncut_read_room(streams_.sys.pipe_size(streams_.in.fd))
                : 0;
    if (into.size() < room_) {
        return std::nullopt;
    }
    return read_some(streams_.sys, streams_.in, into);
}

ReadResult UncutReads::read(std::span<char> into) noexcept {
    if (const std::optional<ReadResult> direct = read_direct(into)) {
        return *direct;
    }
    if (!holds()) {
        if (block_.size() < room_) {
            block_ = PageBlock(memory_, room_);
        }
        // Without the block, the read has the caller's room, as a read of the input had.
        if (!block_) {
            return read_some(streams_.sys, streams_.in, into);
        }
        const ReadResult read = read_some(streams_.sys, streams_.in, {block_.data(), room_});
        if (read.failure || read.count == 0) {
            return read;
        }
        at_ = 0;
        end_ = read.count;
    }
    const std::size_t count = std::min(into.size(), end_ - at_);
    std::memcpy(into.data(), block_.data() + at_, count);
    at_ += count;
    return {{}, count};
}

std::span<const char> UncutReads::take_held() noexcept {
    const std::span<const char> held{block_.data() + at_, end_ - at_};
    at_ = end_ = 0;
    return held;
}

}  // namespace dropline
