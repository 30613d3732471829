// The zero-copy rules and calls, and the read and write loop they fall back to.
#include "io/copy.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "io/block_io.hpp"

namespace dropline {

namespace {

enum class ZeroCopy { none, copy_file_range, splice, sendfile };

// The size of the page-cache pages that copy_file_range moves whole when the input's and the
// output's offsets lie alike within them.
constexpr std::int64_t kCopyRangeAlignment = std::int64_t{64} * 1024;

// The zero-copy call that moves data from one kind of file to another with the meaning of a
// copy: the bytes are copied or consumed before the call returns. Splicing or sending a file
// into a pipe or socket would queue references to its pages instead, so that a reader would see
// whatever the file holds later. Splicing from a socket or terminal would hold the output pipe
// locked while it waits for input.
ZeroCopy safe_zero_copy(FileKind from, FileKind to) noexcept {
    if (from == FileKind::regular && to == FileKind::regular) {
        return ZeroCopy::copy_file_range;
    }
    if (from == FileKind::pipe) {
        return ZeroCopy::splice;
    }
    if (from == FileKind::regular && to == FileKind::character_device) {
        return ZeroCopy::sendfile;
    }
    return ZeroCopy::none;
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
        case ZeroCopy::none:
            break;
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
               std::size_t chunk, std::optional<std::int64_t> read_at,
               std::optional<std::size_t> write_at) noexcept {
    // An output that takes CR LF line ends must see every byte on its way.
    const ZeroCopy call = streams.out.line_ends != nullptr
                              ? ZeroCopy::none
                              : safe_zero_copy(streams.in.info.kind, streams.out.info.kind);
    if (call == ZeroCopy::none) {
        return false;
    }
    // The kernel copies a file's large pages into another's whole only where both offsets lie
    // alike within them; elsewhere copy_file_range is slower than a read and a write (1.41
    // times on ext4).
    if (call == ZeroCopy::copy_file_range &&
        (!read_at || !write_at ||
         (*read_at - static_cast<std::int64_t>(*write_at)) % kCopyRangeAlignment != 0)) {
        return false;
    }
    bool moved = false;
    while (remaining > 0) {
        const ssize_t count =
            zero_copy_call(streams, call, offset,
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

// Where in a page a write to the output lands: at the file's offset for a regular file, at the
// start of a fresh page for a pipe, and nowhere that matters for anything else.
std::optional<std::size_t> write_position(const Streams& streams) noexcept {
    if (streams.out.info.kind == FileKind::pipe) {
        return 0;
    }
    if (streams.out.info.kind != FileKind::regular) {
        return std::nullopt;
    }
    const std::int64_t position = streams.sys.seek(streams.out.fd, 0, Whence::current);
    if (position < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(position);
}

// Where reading of the input stands: the offset of a regular file, or none known for a stream.
std::optional<std::int64_t> read_position(const Streams& streams) noexcept {
    if (streams.in.info.kind != FileKind::regular) {
        return std::nullopt;
    }
    const std::int64_t position = streams.sys.seek(streams.in.fd, 0, Whence::current);
    return position < 0 ? std::nullopt : std::optional{position};
}

}  // namespace

ReadPlacer::ReadPlacer(const Streams& streams, std::optional<std::int64_t> read_at) noexcept
    : read_at_(read_at ? read_at : read_position(streams)),
      write_at_(write_position(streams)),
      to_file_(streams.out.info.kind == FileKind::regular) {}

std::span<char> ReadPlacer::room(const ReadBlock& block) const noexcept {
    return read_at_ ? block.placed(*read_at_, write_at_, to_file_) : block.plain();
}

void ReadPlacer::advance(std::size_t read, std::size_t written) noexcept {
    if (read_at_) {
        *read_at_ += static_cast<std::int64_t>(read);
    }
    if (write_at_ && to_file_) {
        *write_at_ += written;
    }
}

Failure copy_extent(const Streams& streams, Extent extent, const ReadBlock& scratch,
                    std::size_t chunk) noexcept {
    std::uint64_t remaining = extent.length.value_or(std::numeric_limits<std::uint64_t>::max());
    std::int64_t offset = extent.offset.value_or(0);
    std::int64_t* const at = extent.offset ? &offset : nullptr;
    ReadPlacer placer(streams, extent.offset);
    bool ended = remaining == 0 ||
                 zero_copy(streams, at, remaining, chunk, placer.read_at(), placer.write_at());
    if (!ended && remaining != extent.length.value_or(std::numeric_limits<std::uint64_t>::max())) {
        // A zero-copy call moved part of it before the kernel refused the rest.
        placer = ReadPlacer(streams, extent.offset ? std::optional{offset} : std::nullopt);
    }
    while (!ended && remaining > 0) {
        const std::span<char> room = placer.room(scratch);
        const auto want =
            room.first(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, room.size())));
        const ReadResult read = at != nullptr
                                    ? read_at(streams.sys, streams.in.fd, scratch, want, offset)
                                    : read_some(streams.sys, streams.in, want);
        if (read.failure) {
            return read.failure;
        }
        ended = read.count == 0;
        if (Failure failure = write_all(streams.sys, streams.out, want.first(read.count))) {
            return failure;
        }
        offset += static_cast<std::int64_t>(read.count);
        remaining -= read.count;
        placer.advance(read.count, read.count);
    }
    if (extent.length && remaining > 0) {
        return Failure::truncated();
    }
    return extent.length ? Failure{} : check_not_shrunk(streams);
}

bool may_look_through(const Streams& streams) noexcept {
    return streams.in.info.kind == FileKind::pipe && streams.out.line_ends == nullptr;
}

Failure check_not_shrunk(const Streams& streams) noexcept {
    if (streams.in.info.kind != FileKind::regular) {
        return {};
    }
    const std::optional<FileInfo> now = streams.sys.describe(streams.in.fd);
    if (now && now->size < streams.in.info.size) {
        return Failure::truncated();
    }
    return {};
}

}  // namespace dropline
