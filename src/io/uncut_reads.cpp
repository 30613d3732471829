// Reads of an input pipe itself with room for all that the pipe holds.
#include "io/uncut_reads.hpp"

#include <algorithm>
#include <cstring>

#include "core/buffer_sizes.hpp"

namespace dropline {

ReadResult UncutReads::read(std::span<char> into) noexcept {
    SystemCalls& sys = streams_.sys;
    if (!holds() && !into.empty() && streams_.in.info.is_pipe()) {
        // Asked at each read: the writer may resize the pipe.
        const std::size_t room = uncut_read_room(sys.pipe_size(streams_.in.fd));
        if (into.size() < room && block_.size() < room) {
            block_ = PageBlock(memory_, room);
        }
        // Without the block, the read has the caller's room, as a read of the input had.
        if (into.size() < room && block_) {
            const ReadResult read = read_some(sys, streams_.in, {block_.data(), room});
            if (read.failure || read.count == 0) {
                return read;
            }
            at_ = 0;
            end_ = read.count;
        }
    }
    if (!holds()) {
        return read_some(sys, streams_.in, into);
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
