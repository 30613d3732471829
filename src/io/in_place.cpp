// Passing over the bytes of an edit in place that already lie where they would be written, and
// the cut that ends it, made only while the file still ends where its reading ended.
#include "io/in_place.hpp"

#include <cerrno>

#include "io/block_io.hpp"

namespace dropline {

InPlaceOutput::InPlaceOutput(const Streams& streams) noexcept
    : streams_(streams), at_(streams.out.in_place ? streams.out.info.offset : -1) {}

bool InPlaceOutput::pass_over(std::int64_t source, std::uint64_t length) noexcept {
    if (at_ < 0 || source != at_) {
        return false;
    }
    // The output trails the input, so no byte at or past its offset has been written yet: the
    // file still holds there the bytes that were read from there.
    at_ += static_cast<std::int64_t>(length);
    owed_ += static_cast<std::int64_t>(length);
    return true;
}

Failure InPlaceOutput::write(std::span<const char> block, std::int64_t source,
                             Pieces pieces) noexcept {
    for (const std::span<const char> piece : pieces) {
        if (pass_over(source + (piece.data() - block.data()), piece.size())) {
            continue;
        }
        if (Failure failure = catch_up()) {
            return failure;
        }
        if (Failure failure = write_all_adding_crs(streams_.sys, streams_.out, piece)) {
            return failure;
        }
        if (at_ >= 0) {
            at_ += static_cast<std::int64_t>(piece.size());
        }
    }
    return {};
}

Failure InPlaceOutput::catch_up() noexcept {
    if (owed_ == 0) {
        return {};
    }
    if (streams_.sys.seek(streams_.out.fd, owed_, Whence::current) < 0) {
        return Failure::writing(errno);
    }
    owed_ = 0;
    return {};
}

Failure cut_in_place(const Streams& streams) noexcept {
    SystemCalls& sys = streams.sys;
    const std::int64_t end = sys.seek(streams.out.fd, 0, Whence::current);
    if (end < 0) {
        return Failure::writing(errno);
    }
    const std::int64_t read_to = sys.seek(streams.in.fd, 0, Whence::current);
    if (read_to < 0) {
        return Failure::reading(errno);
    }
    if (end == read_to) {
        return {};
    }
    // The size is asked last, just before the cut: an append that lands between the two is
    // cut off with the rest, and nothing here can stop it.
    const std::int64_t size = sys.file_size(streams.in.fd);
    if (size < 0) {
        return Failure::reading(errno);
    }
    if (size != read_to) {
        return Failure::changed();
    }
    if (sys.ftruncate(streams.out.fd, end) != 0) {
        return Failure::writing(errno);
    }
    return {};
}

}  // namespace dropline
