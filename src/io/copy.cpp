// The zero-copy rules and calls, and the read and write loop they fall back to.
#include "io/copy.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/buffer_sizes.hpp"
#include "io/block_io.hpp"
#include "io/pipe_look.hpp"

namespace dropline {

namespace {

enum class ZeroCopy { copy_file_range, splice, sendfile };

// The zero-copy call that moves data from one kind of file to another with the meaning of a
// copy: the bytes are copied or consumed before the call returns. Splicing or sending a file
// into a pipe or socket would queue references to its pages instead, so that a reader would see
// whatever the file holds later. Splicing from a socket or terminal would hold the output pipe
// locked while it waits for input. None where no call is safe.
std::optional<ZeroCopy> safe_zero_copy(const FileInfo& from, const FileInfo& to) noexcept {
    if (from.copies_by_range() && to.copies_by_range()) {
        return ZeroCopy::copy_file_range;
    }
    if (from.can_splice_from()) {
        return ZeroCopy::splice;
    }
    if (from.can_sendfile_from() && to.takes_sendfile()) {
        return ZeroCopy::sendfile;
    }
    return std::nullopt;
}

// One call of the chosen kind for at most `size` bytes; returns as the call does.
ssize_t zero_copy_call(const Streams& streams, ZeroCopy call, std::int64_t* offset,
                       std::size_t size) noexcept {
    SystemCalls& sys = streams.sys;
    switch (call) {
        case ZeroCopy::copy_file_range:
            return sys.copy_file_range(streams.in.fd, offset, streams.out.fd, size);
        case ZeroCopy::splice:
            return sys.splice(streams.in.fd, offset, streams.out.fd, size);
        case ZeroCopy::sendfile:
            return sys.sendfile(streams.out.fd, streams.in.fd, offset, size);
    }
    errno = EINVAL;
    return -1;
}

// Runs the safe zero-copy call until `remaining` is moved or the input ends. Returns false when
// there is none, or the kernel refused it before the end was reached: the plain loop then
// carries on from where it stopped and reports any real error with its proper stream. A first
// call that moves nothing is taken as a refusal too, since some files (in /proc, say) report
// no data this way.
bool zero_copy(const Streams& streams, std::int64_t* offset, std::uint64_t& remaining,
               std::size_t chunk, const ReadPlacement& placement) noexcept {
    // An output that takes CR LF line ends must see every byte on its way.
    const std::optional<ZeroCopy> call = streams.out.line_ends != nullptr
                                             ? std::nullopt
                                             : safe_zero_copy(streams.in.info, streams.out.info);
    if (!call) {
        return false;
    }
    // Where the offsets lie apart within a large page, copy_file_range is slower than a read and
    // a write (docs/performance.md, "The code's measured choices").
    const auto alignment = static_cast<std::uint64_t>(kCopyRangeAlignment);
    if (call == ZeroCopy::copy_file_range &&
        (!placement.source() || !placement.destination() ||
         *placement.source() % alignment != placement.destination()->offset % alignment)) {
        return false;
    }
    bool moved = false;
    while (remaining > 0) {
        const ssize_t count =
            zero_copy_call(streams, *call, offset,
                           static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk)));
        if (count > 0) {
            remaining -= static_cast<std::uint64_t>(count);
            moved = true;
        } else if (count == 0) {
            return moved;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Where a write to the output lands: at the file's offset for a regular file, at the start of
// a fresh page for a pipe, and nowhere that matters for anything else.
std::optional<Destination> write_position(const Streams& streams) noexcept {
    if (streams.out.info.is_pipe()) {
        return Destination{0, false};
    }
    if (!streams.out.info.seekable_file()) {
        return std::nullopt;
    }
    const std::int64_t position = streams.sys.seek(streams.out.fd, 0, Whence::current);
    if (position < 0) {
        return std::nullopt;
    }
    return Destination{static_cast<std::uint64_t>(position), true};
}

// Where reading of the input stands: the offset of a regular file, or none known for a stream.
std::optional<std::uint64_t> read_position(const Streams& streams) noexcept {
    if (!streams.in.info.seekable_file()) {
        return std::nullopt;
    }
    const std::int64_t position = streams.sys.seek(streams.in.fd, 0, Whence::current);
    return position < 0 ? std::nullopt : std::optional{static_cast<std::uint64_t>(position)};
}

}  // namespace

ReadPlacement read_placement(const Streams& streams,
                             std::optional<std::int64_t> input_offset) noexcept {
    // The input is asked first, then the output.
    const std::optional<std::uint64_t> source =
        input_offset ? std::optional{static_cast<std::uint64_t>(*input_offset)}
                     : read_position(streams);
    return ReadPlacement(source, write_position(streams));
}

Failure copy_extent(const Streams& streams, Extent extent, const ReadBlock& scratch,
                    std::size_t chunk, PipeLook* look) noexcept {
    std::uint64_t remaining = extent.length.value_or(std::numeric_limits<std::uint64_t>::max());
    std::int64_t offset = extent.offset.value_or(0);
    std::int64_t* const at = extent.offset ? &offset : nullptr;
    ReadPlacement placement = read_placement(streams, extent.offset);
    bool ended = remaining == 0 || zero_copy(streams, at, remaining, chunk, placement);
    if (!ended && remaining != extent.length.value_or(std::numeric_limits<std::uint64_t>::max())) {
        // A zero-copy call moved part of it before the kernel refused the rest.
        placement = read_placement(streams, extent.offset ? std::optional{offset} : std::nullopt);
    }
    while (!ended && remaining > 0) {
        const std::span<char> room = placement.room(scratch);
        const auto want =
            room.first(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, room.size())));
        const ReadResult read = at != nullptr
                                    ? pread_all(streams.sys, streams.in.fd, scratch, want, offset)
                                : look != nullptr ? look->read(want)
                                                  : read_some(streams.sys, streams.in, want);
        if (read.failure) {
            return read.failure;
        }
        ended = read.count == 0;
        if (Failure failure =
                write_all_adding_crs(streams.sys, streams.out, want.first(read.count))) {
            return failure;
        }
        offset += static_cast<std::int64_t>(read.count);
        remaining -= read.count;
        placement.advance(read.count, read.count);
    }
    if (extent.length && remaining > 0) {
        return Failure::truncated();
    }
    return extent.length ? Failure{} : check_not_shrunk(streams);
}

Failure check_not_shrunk(const Streams& streams) noexcept {
    if (!streams.in.info.keeps_its_size()) {
        return {};
    }
    const std::optional<FileInfo> now = streams.sys.describe(streams.in.fd);
    if (now && now->size < streams.in.info.size) {
        return Failure::truncated();
    }
    return {};
}

}  // namespace dropline
