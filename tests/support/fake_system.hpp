// An in-memory SystemCalls for tests: standard input comes from a string, standard output and
// error go to strings, pipes of the run's own hold buffers, and any call can be made to fail,
// fall short or block.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/system_calls.hpp"

namespace dropline::testing {

class FakeSystem : public SystemCalls {
  public:
    // The input: standard input's bytes, its kind and offset, and how its reads fall out.
    std::string input;
    FileKind input_kind = FileKind::pipe;
    std::size_t position = 0;    // the input's offset
    std::size_t read_limit = 0;  // most bytes one read returns; 0 for no limit
    // A packet-mode pipe (O_DIRECT): the input goes in packets of this many bytes, a read takes
    // at most one, and the part of a packet that does not fit the read's room is lost. 0: none.
    std::size_t packet = 0;
    // The input's offset where its writer took up packets: the bytes before it are plain.
    std::size_t packets_from = 0;
    // Where `packet_runs` is not empty, the writer sends packets only within each [from, to) of
    // it, from `from` on, and plain bytes before, between and after them: it switches packets
    // on and off. Runs are in input order and do not overlap.
    struct PacketRun {
        std::size_t from = 0;
        std::size_t to = 0;
    };
    std::vector<PacketRun> packet_runs;
    // The input pipe holds no more than its `pipe_buffer` bytes at a time, and a packet whole or
    // not at all, as a writer that keeps it full would: a read of standard input sees no further.
    // Otherwise a read sees the whole input.
    bool input_fills_its_pipe = false;
    // A socket of records (input_kind socket): the packets are its records, and read_record
    // tells where one did not fit.
    bool records = false;
    // A regular input opened for direct I/O: a read whose length, buffer address or offset is not
    // a multiple of this fails with EINVAL, but at the end of the file, where it gives 0, and a
    // zero-copy call moves whole units from a unit's start, or the rest of the file, or fails
    // so. 0: none.
    std::size_t direct_unit = 0;
    // The input never tells that a read would not wait, as a live pipe that the run has caught
    // up with.
    bool input_waits = false;

    // The output: its kind, and how its writes and its reader's reads fall out.
    FileKind output_kind = FileKind::pipe;
    std::size_t write_limit = 0;  // most bytes one write takes; 0 for no limit
    int zero_writes = 0;          // this many writes to standard output take nothing at all
    // A splice from a pipe into a pipe keeps the packet marks, and the output's reader reads this
    // many bytes at a time: of each packet spliced, `out` gets what that reader does, the first
    // `output_reads` bytes. 0: a reader that takes whole packets.
    std::size_t output_reads = 0;
    bool crlf = false;  // standard output takes CR LF line ends, as on Windows

    // The files as describe() finds them, and standard output as the input file.
    bool identified = true;  // describe() names the files
    // Called on what describe() found, to change it: another lookup or volume, say.
    std::function<void(int fd, FileInfo& info)> described = [](int, FileInfo&) {};
    // Standard output as a second descriptor of the input file, at its own offset or sharing the
    // input's, and opened for appending or not.
    struct SameFile {
        std::int64_t offset = 0;
        bool append = false;
        bool shared_offset = false;
    };
    std::optional<SameFile> output_is_input;
    // kcmp_file fails with this errno; 0: it answers, and tells a shared offset as the same.
    int kcmp_error = ENOSYS;

    // Zero-copy calls (splice, sendfile, copy_file_range): refused, as a kernel that lacks them
    // would, unless `zero_copy_works`.
    bool zero_copy_works = false;     // zero-copy calls copy instead of being refused
    int refusal = EINVAL;             // the errno of a refused zero-copy call
    std::size_t zero_copy_limit = 0;  // most bytes one zero-copy call moves; 0 for no limit
    int zero_copy_empty = 0;  // this many zero-copy calls that work move nothing, data or not

    // tee, from a fresh pipe into another (a peek at held bytes): refused with `tee_refusal`
    // unless `tee_works`; at most `tee_limit` bytes a call (0: no limit). A tee of the input fails
    // with EBADF, and is counted in tee_calls: the run never looks at the input that way.
    bool tee_works = false;
    int tee_refusal = ENOSYS;
    std::size_t tee_limit = 0;

    // The pipes. The input pipe and the output pipe are of `pipe_buffer` bytes each. The pipes
    // that open_pipe() makes, from descriptor kFirstPipe on, are pipes of their own, each of
    // `pipe_buffer` bytes to begin with (see Pipe below). Their calls are injected by the names
    // "open_pipe", "write_pipe", "read_pipe", "splice_into_pipe" (from the input),
    // "splice_from_pipe", "tee_pipe", "set_pipe_size" and "set_nonblocking".
    std::size_t pipe_buffer = 65536;     // the buffer size of the input and output pipes
    static constexpr int kDiscard = 12;  // what open_discard() gives
    struct Buffer {
        std::string bytes;
        bool packet = false;
    };
    // The limits that the pipes holding a window keep within: 0 for none known. With no
    // descriptors the budget holds no pipe, so a run holds no window in pipes.
    std::uint64_t user_pipe_limit = 0;
    std::uint64_t descriptors = 0;
    std::size_t pipe_size_most = 0;  // the largest size set_pipe_size gives a fresh pipe; 0: any

    // The hop's pair of stream sockets, kHopIn (spliced into from the input) and kHopOut (peeked
    // at, read and spliced from): refused with ENOSYS unless `hop_works`. Its send buffer is
    // `hop_buffer` bytes, which bounds what one splice into it moves; `hop_limit` bounds every
    // move of the hop's, in or out, and every peek (0: none). A socket keeps no packet marks: a
    // splice into it takes bytes across packets and loses none, and a splice out of it makes
    // plain buffers. Its calls are injected by the names "open_socket_pair", "set_send_buffer",
    // "set_peek_offset", "peek", "splice_into_hop", "read_hop" and "splice_from_hop".
    static constexpr int kHopIn = 14;
    static constexpr int kHopOut = 15;
    bool hop_works = false;
    std::size_t hop_buffer = std::size_t{256} * 1024;
    std::size_t hop_limit = 0;

    // Failures: faults injected into any call, and short counts of the calls that move bytes.
    // Called before each call with its name and a running count; a non-zero result fails the
    // call with that errno instead.
    std::function<int(const char* call, int count)> inject = [](const char*, int) { return 0; };
    // The most bytes that one call moves, by its name among the fresh pipes' and the hop's (see
    // above) that move bytes: short counts, call by call.
    std::map<std::string, std::size_t, std::less<>> call_limits;

    // What the run did, for the tests to read: what standard output and error got, and counts
    // by the subjects above.
    std::string out;
    std::string err;

    // The bytes of the input read, by read and pread together, and by zero-copy calls.
    std::size_t bytes_read = 0;
    std::size_t bytes_read_by_read = 0;  // of standard input by read alone
    int waits = 0;                       // calls of wait_ready

    // The same-file output's offset moved on by a seek: the bytes it passed over are the file's
    // own, and go into `out` as they lie in the input, since the output trails it. `out` then
    // holds the file from the output's first offset, and `out.size() - passed_over` were written.
    std::size_t passed_over = 0;
    std::optional<std::int64_t> cut_at;  // where ftruncate cut the file
    int offset_moves = 0;                // seeks that set the input's offset
    int kcmp_calls = 0;

    // Zero-copy calls made, but the hop's and those that splice the input into kDiscard.
    int zero_copy_calls = 0;
    std::size_t zero_copied = 0;  // bytes moved by zero-copy calls that worked
    std::string zero_copy_names;  // each refused zero-copy call's name, followed by a blank

    int tee_calls = 0;  // tees of the input, which fail: those between fresh pipes are not counted

    int pipes_open = 0;       // pipes made and not yet closed, counting each end
    int most_pipes_open = 0;  // the most of pipes_open at any time
    int pipes_made = 0;       // fresh pipes opened
    // The bytes waiting in the fresh pipe whose ends are `fd` and `fd + 1`; 0 where none is open.
    std::size_t pipe_bytes(int fd) const noexcept {
        const auto found = pipes_.find(fd);
        return found == pipes_.end() ? 0 : found->second.held();
    }
    // The fresh pipes with an end open.
    std::size_t fresh_pipes_open() const noexcept { return pipes_.size(); }
    std::size_t discarded = 0;  // bytes of fresh pipes spliced or written into kDiscard

    std::size_t hop_filled = 0;  // bytes of the input spliced into the hop
    int hop_fills = 0;           // splices into the hop that moved bytes
    std::size_t hop_peeked = 0;  // bytes copied out of the hop by a peek
    std::size_t hop_read = 0;    // bytes read out of the hop
    // The bytes waiting in the hop.
    std::size_t hop_held() const noexcept { return hop_.size(); }

    // The calls, by the subjects above.
    ssize_t read(int fd, void* buffer, std::size_t size) noexcept override {
        if (fd == kHopOut && hop_ends_ > 0) {
            if (const int error = injected("read_hop")) {
                return fail(error);
            }
            size = limited("read_hop", size);
            if (hop_.empty()) {
                return fail(EDEADLK);  // the run would wait on itself for ever
            }
            const std::size_t count = hop_move(std::min(size, hop_.size()));
            std::memcpy(buffer, hop_.data(), count);
            hop_taken(count);
            hop_read += count;
            return static_cast<ssize_t>(count);
        }
        if (Pipe* pipe = pipe_of(fd, false)) {
            return read_pipe(*pipe, buffer, size);
        }
        if (fd != STDIN_FILENO) {
            return fail(EBADF);
        }
        if (const int error = injected("read")) {
            return fail(error);
        }
        if (misaligned(buffer, size, position)) {
            return fail(EINVAL);
        }
        if (input_fills_its_pipe && input_kind == FileKind::pipe) {
            size = std::min(size, input_pipe_holds());
        }
        const ssize_t count = take(buffer, size, position, true);
        bytes_read_by_read += static_cast<std::size_t>(count);
        return count;
    }

    ssize_t read_record(int fd, void* buffer, std::size_t size, bool& cut) noexcept override {
        cut = false;
        if (fd != STDIN_FILENO || !records) {
            return fail(fd != STDIN_FILENO ? EBADF : ENOTSOCK);
        }
        if (const int error = injected("read_record")) {
            return fail(error);
        }
        const std::size_t left = position < input.size() ? input.size() - position : 0;
        const std::size_t record = packet == 0 ? left : std::min(left, packet - position % packet);
        const ssize_t count = take(buffer, size, position, true);
        cut = static_cast<std::size_t>(count) < record;
        return count;
    }

    ssize_t pread(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept override {
        if (fd != STDIN_FILENO || input_kind != FileKind::regular) {
            return fail(ESPIPE);
        }
        if (const int error = injected("pread")) {
            return fail(error);
        }
        auto at = static_cast<std::size_t>(offset);
        if (misaligned(buffer, size, at)) {
            return fail(EINVAL);
        }
        return take(buffer, size, at, false);
    }

    int wait_ready(int, Readiness) noexcept override {
        ++waits;
        return 1;
    }
    // Whether the input tells that a read would not wait: never where `input_waits`.
    bool ready_now(int) noexcept override { return !input_waits; }

    ssize_t write(int fd, const void* buffer, std::size_t size) noexcept override {
        if (Pipe* pipe = pipe_of(fd, true)) {
            return write_pipe(*pipe, buffer, size);
        }
        // /dev/null takes every byte.
        if (fd == kDiscard) {
            discarded += size;
            return static_cast<ssize_t>(size);
        }
        if (fd != STDOUT_FILENO && fd != STDERR_FILENO) {
            return fail(EBADF);
        }
        if (const int error = injected(fd == STDOUT_FILENO ? "write" : "write_err")) {
            return fail(error);
        }
        if (fd == STDOUT_FILENO && zero_writes > 0) {
            --zero_writes;
            return 0;
        }
        const std::size_t count = write_limit == 0 ? size : std::min(size, write_limit);
        (fd == STDOUT_FILENO ? out : err).append(static_cast<const char*>(buffer), count);
        return static_cast<ssize_t>(count);
    }
    bool writes_crlf_line_ends() const noexcept override { return crlf; }

    // A regular file's offset is read with a seek, which can be made to fail as "seek".
    std::optional<FileInfo> describe(int fd) noexcept override {
        FileInfo info = fd == STDOUT_FILENO && output_is_input ? same_file_output() : file(fd);
        if (info.seekable_file()) {
            if (const int error = injected("seek")) {
                info.offset = -1;
                info.offset_error = error;
            }
        }
        described(fd, info);
        return info;
    }

    std::int64_t seek(int fd, std::int64_t offset, Whence whence) noexcept override {
        if (const int error = injected("seek")) {
            return fail(error);
        }
        const bool shared =
            fd == STDOUT_FILENO && output_is_input && output_is_input->shared_offset;
        if (fd == STDOUT_FILENO && output_is_input && !shared &&
            (offset != 0 || whence != Whence::current)) {
            const std::size_t at = static_cast<std::size_t>(output_is_input->offset) + out.size();
            const auto to = static_cast<std::size_t>(
                whence == Whence::current ? static_cast<std::int64_t>(at) + offset : offset);
            if (to < at || to > input.size()) {
                return fail(EINVAL);  // never asked of an output that trails its input
            }
            try {
                out.append(input, at, to - at);
            } catch (...) {
                return fail(ENOMEM);
            }
            passed_over += to - at;
            return static_cast<std::int64_t>(to);
        }
        // A regular output stands where its writes have reached.
        if (fd == STDOUT_FILENO && !shared &&
            (output_kind == FileKind::regular || output_is_input) && offset == 0 &&
            whence == Whence::current) {
            const std::int64_t start = output_is_input ? output_is_input->offset : 0;
            return start + static_cast<std::int64_t>(out.size());
        }
        if ((fd != STDIN_FILENO && !shared) || input_kind != FileKind::regular) {
            return fail(ESPIPE);
        }
        offset_moves += fd == STDIN_FILENO && whence == Whence::start ? 1 : 0;
        position = static_cast<std::size_t>(
            whence == Whence::current ? static_cast<std::int64_t>(position) + offset : offset);
        return static_cast<std::int64_t>(position);
    }

    std::int64_t file_size(int fd) noexcept override {
        if (const int error = injected("file_size")) {
            return fail(error);
        }
        return fd == STDIN_FILENO && input_kind == FileKind::regular
                   ? static_cast<std::int64_t>(input.size())
                   : fail(EBADF);
    }

    int ftruncate(int fd, std::int64_t size) noexcept override {
        if (const int error = injected("ftruncate")) {
            return static_cast<int>(fail(error));
        }
        if (fd != STDOUT_FILENO || !output_is_input) {
            return static_cast<int>(fail(EINVAL));
        }
        cut_at = size;
        return 0;
    }

    int kcmp_file(int fd1, int fd2) noexcept override {
        ++kcmp_calls;
        if (kcmp_error != 0) {
            return static_cast<int>(fail(kcmp_error));
        }
        const bool shared = output_is_input && output_is_input->shared_offset;
        return fd1 == fd2 || (shared && fd1 + fd2 == STDIN_FILENO + STDOUT_FILENO) ? 0 : 1;
    }

    // Zero-copy calls are refused, as a kernel that lacks them would, unless `zero_copy_works`.
    ssize_t splice(int in, std::int64_t* in_offset, int to, std::size_t size) noexcept override {
        if (in == STDIN_FILENO && to == kHopIn && hop_ends_ > 0) {
            return splice_into_hop(size);
        }
        if (in == kHopOut && hop_ends_ > 0) {
            return splice_from_hop(to, size);
        }
        if (in == STDIN_FILENO && pipe_of(to, true) != nullptr) {
            return splice_into_pipe(*pipe_of(to, true), size);
        }
        if (Pipe* pipe = pipe_of(in, false)) {
            return splice_from_pipe(*pipe, to, size);
        }
        return zero_copy("splice", in_offset, size);
    }
    ssize_t copy_file_range(int, std::int64_t* in_offset, int, std::size_t size) noexcept override {
        return zero_copy("copy_file_range", in_offset, size);
    }
    ssize_t sendfile(int, int, std::int64_t* in_offset, std::size_t size) noexcept override {
        return zero_copy("sendfile", in_offset, size);
    }

    ssize_t tee(int in, int to, std::size_t size) noexcept override {
        if (pipe_of(in, false) != nullptr && pipe_of(to, true) != nullptr) {
            return tee_pipe(*pipe_of(in, false), *pipe_of(to, true), size);
        }
        ++tee_calls;
        return fail(EBADF);
    }

    int open_pipe(int (&fds)[2]) noexcept override {
        if (const int error = injected("open_pipe")) {
            return static_cast<int>(fail(error));
        }
        {
            // A fresh pipe of the user's, who past the limit gets two pages and no larger size.
            if (descriptors != 0 && static_cast<std::uint64_t>(pipes_open) + 5 > descriptors) {
                return static_cast<int>(fail(EMFILE));
            }
            Pipe pipe;
            pipe.capacity = pipe_buffer;
            pipe.over_limit = user_pipe_limit != 0 && user_pipes_bytes() >= user_pipe_limit;
            if (pipe.over_limit) {
                pipe.capacity = 2 * kPage;
            }
            fds[0] = kFirstPipe + 2 * next_pipe_;
            fds[1] = fds[0] + 1;
            ++next_pipe_;
            try {
                pipes_.emplace(fds[0], pipe);
            } catch (...) {
                return static_cast<int>(fail(ENOMEM));
            }
            ++pipes_made;
        }
        pipes_open += 2;
        most_pipes_open = std::max(most_pipes_open, pipes_open);
        return 0;
    }

    int open_discard() noexcept override {
        if (const int error = injected("open_discard")) {
            return static_cast<int>(fail(error));
        }
        ++pipes_open;
        return kDiscard;
    }

    int close(int fd) noexcept override {
        if (const auto found = pipes_.find(fd >= kFirstPipe ? fd - (fd - kFirstPipe) % 2 : -1);
            found != pipes_.end()) {
            bool& open = fd == found->first ? found->second.read_open : found->second.write_open;
            if (!open) {
                return static_cast<int>(fail(EBADF));
            }
            open = false;
            --pipes_open;
            if (!found->second.read_open && !found->second.write_open) {
                pipes_.erase(found);
            }
            return 0;
        }
        if ((fd == kHopIn || fd == kHopOut) && hop_ends_ > 0) {
            --hop_ends_;
            --pipes_open;
            return 0;
        }
        if (fd != kDiscard || pipes_open == 0) {
            return static_cast<int>(fail(EBADF));
        }
        --pipes_open;
        return 0;
    }

    int pipe_size(int fd) noexcept override {
        if (const Pipe* pipe = any_end(fd)) {
            return static_cast<int>(pipe->capacity);
        }
        return static_cast<int>(pipe_buffer);
    }
    int set_pipe_size(int fd, std::size_t size) noexcept override {
        if (Pipe* pipe = any_end(fd)) {
            // Refused past the user's limit, or injected; `pipe_size_most` gives less than asked.
            if (const int error = injected("set_pipe_size")) {
                return static_cast<int>(fail(error));
            }
            if (pipe->over_limit) {
                return static_cast<int>(fail(EPERM));
            }
            const std::size_t given = pipe_size_most == 0 ? size : std::min(size, pipe_size_most);
            pipe->capacity = std::max(pipe->held(), std::max(given, kPage));
            return static_cast<int>(pipe->capacity);
        }
        pipe_buffer = size;
        return static_cast<int>(size);
    }
    int set_nonblocking(int fd) noexcept override {
        if (const int error = injected("set_nonblocking")) {
            return static_cast<int>(fail(error));
        }
        if (Pipe* pipe = any_end(fd)) {
            (fd == pipe_read_end(fd) ? pipe->nonblocking : pipe->nonblocking_write) = true;
        }
        hop_nonblocking_ = hop_nonblocking_ || fd == kHopIn;
        return 0;
    }
    std::uint64_t pipe_user_limit() noexcept override { return user_pipe_limit; }
    std::uint64_t descriptor_limit() noexcept override { return descriptors; }

    int open_socket_pair(int (&fds)[2]) noexcept override {
        if (!hop_works) {
            return static_cast<int>(fail(ENOSYS));
        }
        if (const int error = injected("open_socket_pair")) {
            return static_cast<int>(fail(error));
        }
        if (descriptors != 0 && static_cast<std::uint64_t>(pipes_open) + 5 > descriptors) {
            return static_cast<int>(fail(EMFILE));
        }
        fds[0] = kHopIn;
        fds[1] = kHopOut;
        hop_ends_ = 2;
        pipes_open += 2;
        most_pipes_open = std::max(most_pipes_open, pipes_open);
        return 0;
    }
    int set_send_buffer(int fd, std::size_t) noexcept override {
        if (const int error = injected("set_send_buffer")) {
            return static_cast<int>(fail(error));
        }
        return fd == kHopIn && hop_ends_ > 0 ? static_cast<int>(hop_buffer)
                                             : static_cast<int>(fail(EBADF));
    }
    int set_peek_offset(int fd, std::size_t offset) noexcept override {
        if (const int error = injected("set_peek_offset")) {
            return static_cast<int>(fail(error));
        }
        if (fd != kHopOut || hop_ends_ == 0) {
            return static_cast<int>(fail(EBADF));
        }
        hop_peek_ = offset;
        return 0;
    }
    ssize_t peek(int fd, void* buffer, std::size_t size) noexcept override {
        if (const int error = injected("peek")) {
            return fail(error);
        }
        size = limited("peek", size);
        if (fd != kHopOut || hop_ends_ == 0) {
            return fail(EBADF);
        }
        if (hop_peek_ >= hop_.size()) {
            return fail(EAGAIN);
        }
        const std::size_t count = hop_move(std::min(size, hop_.size() - hop_peek_));
        std::memcpy(buffer, hop_.data() + hop_peek_, count);
        hop_peek_ += count;
        hop_peeked += count;
        return static_cast<ssize_t>(count);
    }

  private:
    static ssize_t fail(int error) noexcept {
        errno = error;
        return -1;
    }

    std::size_t limited(const char* call, std::size_t size) const noexcept {
        const auto found = call_limits.find(std::string_view(call));
        return found == call_limits.end() ? size : std::min(size, found->second);
    }

    int injected(const char* call) noexcept {
        try {
            return inject(call, ++counts_[call]);
        } catch (...) {
            return EFAULT;
        }
    }

    bool misaligned(const void* buffer, std::size_t size, std::size_t at) const noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(buffer);
        return direct_unit != 0 && at < input.size() &&
               (address % direct_unit != 0 || size % direct_unit != 0 || at % direct_unit != 0);
    }

    // The bytes from `position` on that the input pipe holds when its writer keeps it full: up to
    // `pipe_buffer` of them, up to the start of a packet that does not fit, but at least the
    // first plain byte or packet.
    std::size_t input_pipe_holds() const noexcept {
        std::size_t at = position;
        while (at < input.size() && at - position < pipe_buffer) {
            const std::size_t end = packet_end(at);
            if (in_packet(at)) {
                if (end - position > pipe_buffer && at > position) {
                    break;
                }
                at = end;
            } else {
                at = std::min(end, position + pipe_buffer);
            }
        }
        return at - position;
    }
    bool in_packet(std::size_t at) const noexcept {
        if (packet == 0) {
            return false;
        }
        if (packet_runs.empty()) {
            return at >= packets_from;
        }
        return std::any_of(packet_runs.begin(), packet_runs.end(),
                           [at](const PacketRun& run) { return at >= run.from && at < run.to; });
    }

    // Where the buffer of the input that holds offset `at` ends: a packet's, or the plain bytes'
    // before the next packet.
    std::size_t packet_end(std::size_t at) const noexcept {
        if (packet == 0) {
            return input.size();
        }
        if (packet_runs.empty()) {
            const std::size_t end =
                at < packets_from ? packets_from
                                  : packets_from + ((at - packets_from) / packet + 1) * packet;
            return std::min(input.size(), end);
        }
        for (const PacketRun& run : packet_runs) {
            if (at < run.from) {
                return std::min(input.size(), run.from);
            }
            if (at < run.to) {
                return std::min(
                    {input.size(), run.to, run.from + ((at - run.from) / packet + 1) * packet});
            }
        }
        return input.size();
    }

    // A read takes plain bytes, and then at most one packet, whose rest is lost.
    ssize_t take(void* buffer, std::size_t size, std::size_t& at, bool advance,
                 bool in_packets = true) noexcept {
        std::size_t count = at < input.size() ? std::min(size, input.size() - at) : 0;
        if (read_limit != 0) {
            count = std::min(count, read_limit);
        }
        std::size_t end = at + count;
        if (in_packets && packet != 0 && count > 0) {
            const std::size_t stop = packet_end(in_packet(at) ? at : packet_end(at));
            count = std::min(count, stop - at);
            const std::size_t last = at + count - 1;
            end = in_packet(last) ? packet_end(last) : at + count;
        }
        std::memcpy(buffer, input.data() + std::min(at, input.size()), count);
        bytes_read += count;
        if (advance) {
            at = end;
        }
        return static_cast<ssize_t>(count);
    }

    FileInfo file(int fd) const noexcept {
        const FileKind kind = fd == STDIN_FILENO ? input_kind : output_kind;
        FileInfo info;
        info.kind = kind;
        info.size = fd == STDIN_FILENO && kind == FileKind::regular
                        ? static_cast<std::int64_t>(input.size())
                        : 0;
        if (kind == FileKind::regular) {
            info.offset = fd == STDIN_FILENO ? static_cast<std::int64_t>(position) : 0;
        }
        info.device = identified ? 1 : 0;
        info.inode = identified ? static_cast<std::uint64_t>(fd) + 1 : 0;
        info.lookup = identified ? Lookup::primary : Lookup::none;
        if (fd == STDIN_FILENO && kind == FileKind::socket && records) {
            info.kind = FileKind::record_socket;
        }
        if (fd == STDIN_FILENO && kind == FileKind::regular && direct_unit != 0) {
            info.kind = FileKind::direct_file;
        }
        return info;
    }

    // Standard output as the second descriptor of the input file that `output_is_input` says.
    FileInfo same_file_output() const noexcept {
        FileInfo info = file(STDIN_FILENO);
        info.offset = output_is_input->shared_offset ? static_cast<std::int64_t>(position)
                                                     : output_is_input->offset;
        info.append = output_is_input->append;
        info.kind = FileKind::regular;
        return info;
    }

    // A zero-copy call: refused with `refusal`, or done as a read and a write of at most
    // `zero_copy_limit` bytes (0: no limit), after the injections of both.
    ssize_t zero_copy(const char* name, std::int64_t* in_offset, std::size_t size) noexcept {
        ++zero_copy_calls;
        if (!zero_copy_works) {
            try {
                zero_copy_names += std::string(name) + " ";
            } catch (...) {
                return fail(ENOMEM);
            }
            return fail(refusal);
        }
        if (const int error = injected(name)) {
            return fail(error);
        }
        if (zero_copy_empty > 0) {
            --zero_copy_empty;
            return 0;
        }
        std::size_t at = in_offset != nullptr ? static_cast<std::size_t>(*in_offset) : position;
        std::size_t most = zero_copy_limit == 0 ? size : std::min(size, zero_copy_limit);
        most = std::min(most, at < input.size() ? input.size() - at : 0);
        if (direct_unit != 0 && at < input.size()) {
            most -= at + most < input.size() ? most % direct_unit : 0;
            if (most == 0 || at % direct_unit != 0) {
                return fail(EINVAL);
            }
        }
        std::string bytes(most, '\0');
        // A splice moves bytes across packets, and loses none of them; into a pipe, they keep
        // their marks there.
        const std::size_t from = at;
        const ssize_t count = take(bytes.data(), most, at, true, false);
        const bool marked = std::string(name) == "splice" && output_kind == FileKind::pipe;
        for (std::size_t piece = 0; piece < static_cast<std::size_t>(count);) {
            const std::size_t end =
                std::min(static_cast<std::size_t>(count), packet_end(from + piece) - from);
            std::size_t kept = end - piece;
            if (marked && output_reads != 0 && in_packet(from + piece)) {
                kept = std::min(kept, output_reads);
            }
            out.append(bytes.data() + piece, kept);
            piece = end;
        }
        zero_copied += static_cast<std::size_t>(count);
        if (in_offset != nullptr) {
            *in_offset = static_cast<std::int64_t>(at);
        } else {
            position = at;
        }
        return count;
    }

    // A fresh pipe: its buffers, oldest first, each a slot of at most a page; it holds at most
    // `capacity` bytes in capacity / kPage slots, at least one. A write joins the last buffer
    // where it fits that page and neither is a packet; a splice adds buffers of its own.
    static constexpr int kFirstPipe = 20;
    static constexpr std::size_t kPage = 4096;
    struct Pipe {
        std::vector<Buffer> buffers;
        std::size_t capacity = 0;
        bool read_open = true;
        bool write_open = true;
        bool nonblocking = false;
        bool nonblocking_write = false;  // writes and splices into it fail with EAGAIN when full
        bool over_limit = false;         // opened past the user's limit: its size is refused
        std::size_t held() const noexcept {
            std::size_t bytes = 0;
            for (const Buffer& buffer : buffers) {
                bytes += buffer.bytes.size();
            }
            return bytes;
        }
        std::size_t slots() const noexcept { return std::max<std::size_t>(1, capacity / kPage); }
    };

    static int pipe_read_end(int fd) noexcept { return fd - (fd - kFirstPipe) % 2; }
    Pipe* any_end(int fd) noexcept {
        if (fd < kFirstPipe) {
            return nullptr;
        }
        const auto found = pipes_.find(pipe_read_end(fd));
        if (found == pipes_.end()) {
            return nullptr;
        }
        const bool read_end = fd == found->first;
        return (read_end ? found->second.read_open : found->second.write_open) ? &found->second
                                                                               : nullptr;
    }
    // The open fresh pipe whose write end (or read end) is fd.
    Pipe* pipe_of(int fd, bool write_end) noexcept {
        if (fd < kFirstPipe || ((fd - kFirstPipe) % 2 == 1) != write_end) {
            return nullptr;
        }
        return any_end(fd);
    }
    std::uint64_t user_pipes_bytes() const noexcept {
        std::uint64_t bytes = 0;
        for (const auto& [fd, pipe] : pipes_) {
            bytes += pipe.capacity;
        }
        return bytes;
    }

    // How many bytes a pipe takes now of `count` coming in buffers of `piece` bytes at most, and
    // where it is full: EAGAIN where it does not wait, and a wait that would never end where it
    // does.
    std::size_t room(const Pipe& pipe, std::size_t count, bool joins) const noexcept {
        std::size_t slots_left = pipe.slots() - std::min(pipe.slots(), pipe.buffers.size());
        std::size_t bytes = slots_left * kPage;
        if (joins && !pipe.buffers.empty() && !pipe.buffers.back().packet) {
            bytes += kPage - std::min(kPage, pipe.buffers.back().bytes.size());
        }
        bytes = std::min(bytes, pipe.capacity - std::min(pipe.capacity, pipe.held()));
        return std::min(count, bytes);
    }
    // An injected fault of a call that writes into a fresh pipe. Its write end is non-blocking,
    // and says EAGAIN only when full: an empty one is not, and the call goes through.
    int injected_into(const Pipe& pipe, const char* call) noexcept {
        const int error = injected(call);
        return error == EAGAIN && pipe.nonblocking_write && pipe.buffers.empty() ? 0 : error;
    }
    ssize_t full(const Pipe& pipe) noexcept {
        return fail(pipe.nonblocking_write ? EAGAIN : EDEADLK);
    }
    // Appends bytes to a pipe: joined to the last buffer where it has room in its page, then in
    // buffers of a page each; `packet` buffers never join.
    void append(Pipe& pipe, std::string_view bytes, bool marked, bool joins) {
        if (joins && !marked && !pipe.buffers.empty() && !pipe.buffers.back().packet) {
            std::string& last = pipe.buffers.back().bytes;
            const std::size_t part = std::min(bytes.size(), kPage - std::min(kPage, last.size()));
            last.append(bytes.substr(0, part));
            bytes.remove_prefix(part);
        }
        while (!bytes.empty()) {
            const std::size_t part = std::min(bytes.size(), kPage);
            pipe.buffers.push_back({std::string(bytes.substr(0, part)), marked});
            bytes.remove_prefix(part);
        }
    }

    ssize_t write_pipe(Pipe& pipe, const void* buffer, std::size_t size) noexcept {
        if (const int error = injected_into(pipe, "write_pipe")) {
            return fail(error);
        }
        size = limited("write_pipe", size);
        if (!pipe.read_open) {
            return fail(EPIPE);
        }
        const std::size_t count = room(pipe, size, true);
        if (count == 0 && size > 0) {
            return full(pipe);
        }
        try {
            append(pipe, {static_cast<const char*>(buffer), count}, false, true);
        } catch (...) {
            return fail(ENOMEM);
        }
        return static_cast<ssize_t>(count);
    }

    // A read takes what the pipe holds, up to and with a packet, the rest of which is lost; an
    // empty pipe whose writer is the run itself would wait forever.
    ssize_t read_pipe(Pipe& pipe, void* buffer, std::size_t size) noexcept {
        if (const int error = injected("read_pipe")) {
            return fail(error);
        }
        size = limited("read_pipe", size);
        if (pipe.buffers.empty()) {
            return pipe.write_open ? fail(pipe.nonblocking ? EAGAIN : EDEADLK) : 0;
        }
        std::size_t count = 0;
        while (count < size && !pipe.buffers.empty()) {
            Buffer& first = pipe.buffers.front();
            const std::size_t part = std::min(size - count, first.bytes.size());
            std::memcpy(static_cast<char*>(buffer) + count, first.bytes.data(), part);
            count += part;
            first.bytes.erase(0, part);
            const bool packet_read = first.packet;
            if (first.bytes.empty() || packet_read) {
                pipe.buffers.erase(pipe.buffers.begin());
            }
            if (packet_read) {
                break;
            }
        }
        return static_cast<ssize_t>(count);
    }

    // From the input into a fresh pipe: the bytes keep their packet marks, a buffer each.
    ssize_t splice_into_pipe(Pipe& pipe, std::size_t size) noexcept {
        ++zero_copy_calls;
        if (!zero_copy_works) {
            return fail(refusal);
        }
        if (const int error = injected_into(pipe, "splice_into_pipe")) {
            return fail(error);
        }
        size = limited("splice_into_pipe", size);
        std::size_t count = zero_copy_limit == 0 ? size : std::min(size, zero_copy_limit);
        count = std::min(count, input.size() - std::min(position, input.size()));
        if (count == 0) {
            return 0;
        }
        count = room(pipe, count, false);
        if (count == 0) {
            return full(pipe);
        }
        try {
            for (std::size_t at = position; at < position + count;) {
                const std::size_t end = std::min(position + count, packet_end(at));
                append(pipe, std::string_view(input).substr(at, end - at), in_packet(at), false);
                at = end;
            }
        } catch (...) {
            return fail(ENOMEM);
        }
        position += count;
        bytes_read += count;
        zero_copied += count;
        return static_cast<ssize_t>(count);
    }

    // From a fresh pipe into standard output, the discarding descriptor, or another pipe: into
    // an output pipe, of each packet `out` gets what its reader reads, as zero_copy() tells.
    ssize_t splice_from_pipe(Pipe& pipe, int to, std::size_t size) noexcept {
        ++zero_copy_calls;
        if (!zero_copy_works) {
            return fail(refusal);
        }
        if (const int error = injected("splice_from_pipe")) {
            return fail(error);
        }
        size = limited("splice_from_pipe", size);
        if (to != STDOUT_FILENO && to != kDiscard) {
            return fail(EBADF);
        }
        std::size_t count = zero_copy_limit == 0 ? size : std::min(size, zero_copy_limit);
        std::size_t moved = 0;
        const bool marked = output_kind == FileKind::pipe;
        try {
            while (moved < count && !pipe.buffers.empty()) {
                Buffer& first = pipe.buffers.front();
                const std::size_t part = std::min(count - moved, first.bytes.size());
                if (to == STDOUT_FILENO) {
                    const std::size_t kept = marked && output_reads != 0 && first.packet
                                                 ? std::min(part, output_reads)
                                                 : part;
                    out.append(first.bytes, 0, kept);
                } else {
                    discarded += part;
                }
                first.bytes.erase(0, part);
                moved += part;
                if (first.bytes.empty()) {
                    pipe.buffers.erase(pipe.buffers.begin());
                }
            }
        } catch (...) {
            return fail(ENOMEM);
        }
        if (moved == 0 && count > 0 && pipe.write_open) {
            return fail(pipe.nonblocking ? EAGAIN : EDEADLK);
        }
        zero_copied += to == STDOUT_FILENO ? moved : 0;
        return static_cast<ssize_t>(moved);
    }

    // Copies the first bytes of one fresh pipe into another, buffer by buffer, taking none.
    ssize_t tee_pipe(const Pipe& from, Pipe& to, std::size_t size) noexcept {
        if (!tee_works) {
            return fail(tee_refusal);
        }
        if (const int error = injected("tee_pipe")) {
            return fail(error);
        }
        size = limited("tee_pipe", size);
        if (from.buffers.empty()) {
            return from.write_open ? fail(EDEADLK) : 0;
        }
        std::size_t count = std::min(size, from.held());
        if (tee_limit != 0) {
            count = std::min(count, tee_limit);
        }
        std::size_t copied = 0;
        try {
            for (const Buffer& buffer : from.buffers) {
                if (copied == count || to.buffers.size() >= to.slots()) {
                    break;
                }
                const std::size_t part = std::min({count - copied, buffer.bytes.size(),
                                                   to.capacity - std::min(to.capacity, to.held())});
                if (part == 0) {
                    break;
                }
                to.buffers.push_back({buffer.bytes.substr(0, part), buffer.packet});
                copied += part;
            }
        } catch (...) {
            return fail(ENOMEM);
        }
        if (copied == 0 && count > 0) {
            return full(to);
        }
        return static_cast<ssize_t>(copied);
    }

    // A move of the hop's takes at most hop_limit bytes.
    std::size_t hop_move(std::size_t count) const noexcept {
        return hop_limit == 0 ? count : std::min(count, hop_limit);
    }
    // `count` bytes left the front of the hop, and its peek offset moves back by as many.
    void hop_taken(std::size_t count) {
        hop_.erase(0, count);
        hop_peek_ = hop_peek_ > count ? hop_peek_ - count : 0;
    }
    // From the input into the hop, within its send buffer: bytes across packets, none lost. A
    // full send buffer of a non-blocking socket gives EAGAIN.
    ssize_t splice_into_hop(std::size_t size) noexcept {
        if (const int error = injected("splice_into_hop")) {
            return fail(error);
        }
        size = limited("splice_into_hop", size);
        const std::size_t left = input.size() - std::min(position, input.size());
        const std::size_t room = hop_buffer - std::min(hop_buffer, hop_.size());
        const std::size_t count = hop_move(std::min({size, left, room}));
        if (count == 0 && left > 0 && size > 0) {
            return fail(hop_nonblocking_ ? EAGAIN : EDEADLK);
        }
        try {
            hop_.append(input, position, count);
        } catch (...) {
            return fail(ENOMEM);
        }
        position += count;
        bytes_read += count;
        hop_filled += count;
        hop_fills += count > 0 ? 1 : 0;
        return static_cast<ssize_t>(count);
    }
    // From the hop into standard output or a fresh pipe, as plain bytes: a reader of any room
    // reads them all.
    ssize_t splice_from_hop(int to, std::size_t size) noexcept {
        const Pipe* into = pipe_of(to, true);
        if (const int error = into != nullptr ? injected_into(*into, "splice_from_hop")
                                              : injected("splice_from_hop")) {
            return fail(error);
        }
        size = limited("splice_from_hop", size);
        std::size_t count = hop_move(std::min(size, hop_.size()));
        if (count == 0) {
            return fail(EDEADLK);  // the run would wait on itself for ever
        }
        try {
            if (to == STDOUT_FILENO) {
                if (output_kind != FileKind::pipe) {
                    return fail(EINVAL);
                }
                out.append(hop_, 0, count);
                zero_copied += count;
            } else if (Pipe* pipe = pipe_of(to, true)) {
                count = room(*pipe, count, false);
                if (count == 0) {
                    return full(*pipe);
                }
                append(*pipe, std::string_view(hop_).substr(0, count), false, false);
            } else {
                return fail(EBADF);
            }
            hop_taken(count);
        } catch (...) {
            return fail(ENOMEM);
        }
        return static_cast<ssize_t>(count);
    }

    std::string hop_;           // the bytes in the hop, oldest first
    std::size_t hop_peek_ = 0;  // its peek offset
    int hop_ends_ = 0;          // the ends of the hop that are open
    bool hop_nonblocking_ = false;
    std::map<int, Pipe> pipes_;  // the fresh pipes open, by their read ends
    int next_pipe_ = 0;
    std::map<std::string, int> counts_;  // the running count of each call name, as inject sees it
};

}  // namespace dropline::testing