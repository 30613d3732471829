// libFuzzer harness of the whole program over the in-memory system: random input, line number,
// kinds of file, sockets of records, files opened for direct I/O, offsets, buffer sizes, CR LF
// line ends, short and failing transfers, zero-copy calls and tee that work, stop part-way or
// are refused, packet-mode pipes (packets before, between and after plain bytes), the held
// lines in pipes of the run's own within a budget of descriptors and of the user's pipes, their
// sizes refused and their calls failing, the hop through a socket pair (had or not, its moves
// cut short, a splice into it refused part-way), an input that waits, a file that
// shrinks or grows, allocations that fail, and standard output as a second descriptor of the
// input file. Unless the file changed, the output must be a prefix of the line model's, the
// whole of it exactly when the run succeeds (and no run succeeds whose held lines pass the
// window's limit), and a failure must be one that was made to happen; the same file is refused
// exactly where a small model of the rule says so. A file that shrank before its first read is
// reported as truncated, or copied as it now is.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/buffer_sizes.hpp"
#include "failing_allocator.hpp"
#include "fake_system.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "program/run.hpp"

namespace {

using dropline::FileKind;
using dropline::testing::FakeSystem;

// Draws the run's settings from the front of the fuzzer's data, a byte at a time.
struct Draw {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t next() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

// An allocation that fails from the set call on, whatever its size.
thread_local int allocations_before_failure = -1;
void* fuzzed_allocate(std::size_t size) noexcept {
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
        return nullptr;
    }
    return dropline::system_allocate(size);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The same-file rule, as the README states it: with bytes left to read, a second descriptor of
// the input file is refused when it shares the input's offset, and, where the two files are
// known to be one, when it appends, lies past the input's offset or gets CR LF line ends.
bool refused_by_model(const FakeSystem& sys, std::size_t offset, std::size_t size) {
    if (!sys.output_is_input || offset >= size) {
        return false;
    }
    const FakeSystem::SameFile& out = *sys.output_is_input;
    if (out.shared_offset) {
        return true;
    }
    return sys.identified &&
           (out.append || out.offset > static_cast<std::int64_t>(offset) || sys.crlf);
}

// An edit in place, as the README states it: the output is known to be the input file, not
// appending nor sharing its offset, at or before the input's offset, with bytes left to read.
bool edits_in_place_by_model(const FakeSystem& sys, std::size_t offset, std::size_t size) {
    if (!sys.output_is_input || offset >= size || !sys.identified || sys.crlf) {
        return false;
    }
    const FakeSystem::SameFile& out = *sys.output_is_input;
    return !out.append && !out.shared_offset && out.offset <= static_cast<std::int64_t>(offset);
}

bool is_read(std::string_view call) {
    return call == "read" || call == "pread" || call == "splice" || call == "copy_file_range" ||
           call == "sendfile";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Draw draw{data, size};
    constexpr std::size_t kSettings = 21;
    if (size < kSettings) {
        return 0;
    }
    const int number = static_cast<std::int8_t>(draw.next()) % 24;
    const FileKind kinds[] = {FileKind::pipe, FileKind::regular, FileKind::socket,
                              FileKind::character_device};
    const std::uint8_t kind_byte = draw.next();
    const FileKind input_kind = kinds[kind_byte % 4];
    const FileKind output_kind = kinds[kind_byte / 4 % 4];
    dropline::BufferSizes sizes;
    sizes.page = std::size_t{1} << (draw.next() % 6);
    sizes.io_block = sizes.page * (1 + draw.next() % 8);
    sizes.least_read = 1 + draw.next() % sizes.io_block;
    // A block of the window holds a read block, in whole pages (buffer_sizes.hpp): as small as
    // it may be, or a few pages more.
    sizes.window_block = sizes.io_block + sizes.page * (draw.next() % 4);
    const std::uint8_t limit_byte = draw.next();
    sizes.window_max = limit_byte < 128 ? 8 + limit_byte : dropline::kWindowCapacityLimit;
    sizes.small_block = sizes.page * (1 + draw.next() % 4);
    sizes.zero_copy_chunk = 1 + draw.next() % 32;
    // A socket of records, or a file opened for direct I/O with a unit of 1 to 64 bytes.
    const std::size_t unit_choice = kind_byte / 32 % 8;
    sizes.direct_unit = std::size_t{1} << (unit_choice == 0 ? 0 : unit_choice - 1);

    FakeSystem sys;
    sys.crlf = kind_byte / 16 % 2 == 1;  // the Windows program's CR LF line ends
    sys.input_kind = input_kind;
    sys.output_kind = output_kind;
    sys.read_limit = draw.next() % 8;
    sys.records = input_kind == FileKind::socket && unit_choice != 0;
    sys.packet = sys.records ? 3 * unit_choice : 0;
    sys.direct_unit = input_kind == FileKind::regular && unit_choice != 0 ? sizes.direct_unit : 0;
    if (sys.records || sys.direct_unit != 0) {
        sys.read_limit = 0;  // the kernel cuts neither kind of read short
    }
    sys.write_limit = draw.next() % 8;
    const std::uint8_t zero_copy_byte = draw.next();
    sys.zero_copy_works = zero_copy_byte % 2 == 1;
    const int refusals[] = {EINVAL, EXDEV, ENOSYS, EOPNOTSUPP};
    sys.refusal = refusals[zero_copy_byte / 2 % 4];
    sys.zero_copy_limit = zero_copy_byte / 8 % 8;
    // A fault on one call: EINTR and EAGAIN must be retried, EIO reported.
    const std::uint8_t fault_byte = draw.next();
    const int fault_at = draw.next() % 32;
    const int errors[] = {0, EINTR, EAGAIN, EIO};
    const int drawn_fault = errors[fault_byte % 4];
    const char* calls[] = {"read",
                           "pread",
                           "write",
                           "splice",
                           "copy_file_range",
                           "sendfile",
                           "read_hop",
                           "open_pipe",
                           "open_discard",
                           "read_pipe",
                           "write_pipe",
                           "splice_into_pipe",
                           "splice_from_pipe",
                           "tee_pipe",
                           "set_pipe_size",
                           "set_nonblocking"};
    const std::string fault_call = calls[fault_byte / 4 % 16];
    // The pipes of the run's own that hold lines are written without waiting, and one would
    // say EAGAIN only when full, which the in-memory system tells by itself; and the hop's
    // socket holds what a read of it asks for: there the fault is an interruption.
    const bool store_call = fault_byte / 4 % 16 >= 9 || fault_call == "read_hop";
    const int fault = store_call && drawn_fault == EAGAIN ? EINTR : drawn_fault;
    // A regular input that shrinks or grows at one call.
    const std::uint8_t change_byte = draw.next();
    const int change_at = change_byte % 16;
    const int change = change_byte / 16 % 3;  // none, shrink, grow
    const std::uint8_t allocation_byte = draw.next();
    // tee, which peeks at the held pipes: working or refused, short tees; and looks of a few
    // bytes.
    const std::uint8_t tee_byte = draw.next();
    sys.tee_works = tee_byte % 2 == 1;
    sys.tee_refusal = tee_byte / 2 % 2 == 0 ? ENOSYS : EINVAL;
    sys.tee_limit = tee_byte / 4 % 8;
    sizes.look_chunk = 1 + tee_byte / 32 % 8 * 3;
    // The run's pipes hold two looks, just or a little more, or many.
    const std::uint8_t pipe_byte = draw.next();
    sizes.pipe_size = pipe_byte % 2 == 0 ? 2 * sizes.look_chunk + pipe_byte / 2 % 4
                                         : 64 * sizes.look_chunk + sizes.page * (pipe_byte / 2 % 4);
    // Every read has room for a whole packet, but for the small block that stands in for one
    // that cannot be had; and a packet is read whole.
    if (draw.next() % 8 == 0 && input_kind == FileKind::pipe && allocation_byte < 200 &&
        sys.read_limit == 0) {
        sys.packet = sizes.least_read;
    }
    // Or a writer that switches packets on and off: packets of any size before, between and
    // after plain bytes, and a reader of the output that reads less than a packet at a time.
    // Where every read of the input has room for all its pipe holds (its block can be had, and
    // no read is cut short), no read cuts a packet, and no splice carries a mark into the
    // output pipe, hop or no hop.
    const std::uint8_t packet_byte = draw.next();
    std::uint8_t bounds[6];
    for (std::uint8_t& bound : bounds) {
        bound = draw.next();
    }
    const bool packets_anywhere = packet_byte % 4 == 0 && input_kind == FileKind::pipe &&
                                  !sys.crlf && allocation_byte < 200 && sys.read_limit == 0;
    if (packets_anywhere) {
        sys.packet = 1 + packet_byte / 4 % 16;
        sys.output_reads = 1 + packet_byte / 64;
    }
    allocations_before_failure = allocation_byte < 200 ? -1 : allocation_byte - 200;

    // Standard output as a second descriptor of a regular input: at an offset before, at or
    // past the input's, appending or not, sharing the input's offset or not, of a file whose
    // identity is known or not, with kcmp answering or not.
    const std::uint8_t same_byte = draw.next();
    const std::uint8_t kcmp_byte = draw.next();
    // The held lines' store: descriptors and the user's pipe limit that give it none, two pipes,
    // a few or many; sizes refused; and an input that waits, so that output follows input.
    const std::uint8_t store_byte = draw.next();
    const std::uint64_t descriptor_choices[] = {0, 16, 48, 1024};
    sys.descriptors = descriptor_choices[store_byte % 4];
    const std::uint64_t user_choices[] = {0, 4 * 2 * sizes.pipe_size, 4 * 6 * sizes.pipe_size,
                                          std::uint64_t{64} << 20};
    sys.user_pipe_limit = user_choices[store_byte / 4 % 4];
    sys.input_waits = store_byte / 16 % 2 == 1;
    sys.pipe_size_most = store_byte / 32 % 4 == 0 ? sizes.pipe_size / 2 : 0;
    const bool same_file = input_kind == FileKind::regular && same_byte % 4 == 0;
    const int relative_offsets[] = {-1, 0, 1, 1000};
    const int relative_offset = relative_offsets[same_byte / 4 % 4];
    sys.identified = same_byte / 16 % 2 == 0;
    const int kcmp_errors[] = {0, ENOSYS, EPERM};
    sys.kcmp_error = kcmp_errors[kcmp_byte % 3];
    // The hop: had or not, its moves cut short, peeks of a few bytes, and a splice into it that
    // is interrupted, waits, or is refused part-way, where reads of the input take over.
    const std::uint8_t hop_byte = draw.next();
    sys.hop_works = hop_byte % 2 == 1;
    sys.hop_limit = hop_byte / 2 % 4;
    sizes.peek_chunk = std::min(sizes.look_chunk, std::size_t{1} + hop_byte / 8 % 4);
    const int hop_faults[] = {0, EINTR, EAGAIN, EIO};
    const int hop_fault = hop_faults[hop_byte / 32 % 4];

    sys.input.assign(reinterpret_cast<const char*>(draw.data), draw.size);
    if (packets_anywhere) {
        // Up to three runs of packets; the first may start the input, the last may end it.
        std::sort(std::begin(bounds), std::end(bounds));
        bounds[0] = packet_byte / 8 % 2 == 1 ? 0 : bounds[0];
        for (std::size_t i = 0; i < 6; i += 2) {
            const std::size_t from = bounds[i] * sys.input.size() / 256;
            const std::size_t to = i == 4 && packet_byte / 16 % 2 == 1
                                       ? sys.input.size()
                                       : bounds[i + 1] * sys.input.size() / 256;
            if (to > from) {
                sys.packet_runs.push_back({from, to});
            }
        }
        if (sys.packet_runs.empty()) {
            sys.packet = 0;
        }
    }
    const std::size_t offset =
        input_kind == FileKind::regular && !sys.input.empty() ? draw.size / 3 : 0;
    sys.position = offset;
    if (same_file) {
        sys.output_is_input = FakeSystem::SameFile{
            std::max<std::int64_t>(0, static_cast<std::int64_t>(offset) + relative_offset),
            same_byte / 32 % 2 == 1, same_byte / 64 % 2 == 1};
    }
    const std::string original = sys.input;
    bool changed = false;
    bool changed_before_reading = false;
    bool reading = false;
    int calls_seen = 0;
    sys.inject = [&](const char* call, int count) {
        // Seeks are neither counted nor made to fail: a change comes after the offsets are read.
        if (std::string_view(call) == "seek") {
            return 0;
        }
        ++calls_seen;
        if (change != 0 && input_kind == FileKind::regular && calls_seen == change_at && !changed) {
            changed = true;
            changed_before_reading = !reading;
            if (change == 1) {
                sys.input.resize(sys.input.size() / 2);
            } else {
                sys.input += "grown\nmore";
            }
        }
        reading = reading || is_read(call);
        if (hop_fault != 0 && std::string_view(call) == "splice_into_hop" && count == fault_at) {
            return hop_fault;
        }
        return call == fault_call && count == fault_at ? fault : 0;
    };

    const std::string line = std::to_string(number);
    const char* argv[] = {"dropline", line.c_str(), nullptr};
    const int status = dropline::run(2, argv, sys, &fuzzed_allocate, sizes);

    const std::string_view input = std::string_view(original).substr(offset);
    std::string expected = dropline::testing::drop_line_model(input, number);
    if (sys.crlf) {
        expected = dropline::testing::expand_lf(dropline::testing::fold_crlf(expected));
    }
    const bool truncated = sys.err == "dropline: error reading 'standard input': file truncated\n";
    const bool refused = refused_by_model(sys, offset, original.size());
    if (refused != (sys.err == "dropline: input file is output file\n")) {
        std::abort();
    }
    if (refused) {
        if (status != 1 || !sys.out.empty() || sys.bytes_read != 0 || sys.position != offset) {
            std::abort();
        }
        return 0;
    }
    // No file but the input edited in place is ever cut; and one that is, only at the end of
    // what the output wrote after its start, and only where that is not where reading ended.
    const bool in_place = edits_in_place_by_model(sys, offset, original.size());
    if (sys.cut_at && (!in_place || *sys.cut_at != sys.output_is_input->offset +
                                                       static_cast<std::int64_t>(sys.out.size()))) {
        std::abort();
    }
    // A record longer than the room of a read, and a file opened for direct I/O read from the
    // file's offset where that is not a whole number of units.
    const bool cut_record = sys.records &&
                            sys.packet > std::min(sizes.io_block, sizes.small_block) &&
                            sys.err == dropline::testing::read_error(EMSGSIZE);
    const bool unaligned = sys.direct_unit != 0 && number >= 0 && offset % sys.direct_unit != 0 &&
                           sys.err == dropline::testing::read_error(EINVAL);
    if (changed && change == 1 && changed_before_reading) {
        // Shrunk before a byte was read: nothing of the old content can have come out. The run
        // reports the file as truncated, or copies what it now holds.
        std::string now = dropline::testing::drop_line_model(
            std::string_view(sys.input).substr(std::min(offset, sys.input.size())), number);
        if (sys.crlf) {
            now = dropline::testing::expand_lf(dropline::testing::fold_crlf(now));
        }
        const bool made_to_fail =
            fault == EIO || allocation_byte >= 200 || limit_byte < 128 || unaligned;
        const bool allowed = status == 0   ? sys.out == now && sys.err.empty()
                             : truncated   ? status == 1
                             : status == 1 ? made_to_fail
                                           : false;
        if (!allowed || !starts_with(now, sys.out)) {
            std::abort();
        }
        return 0;
    }
    if (changed) {
        // A file that changed under the run: it ends well, or as truncated, or with the failure
        // made for it, and the sanitizers watch every byte of the way.
        if (status != 0 && status != 1) {
            std::abort();
        }
        return 0;
    }
    // The window holds its lines up to its limit and not a byte past it: counting from the end of
    // a stream, a run whose last lines pass the limit at the end of the input cannot succeed,
    // since the window must hold them then.
    const auto distance = static_cast<std::uint64_t>(-static_cast<std::int64_t>(number));
    const bool held_past_limit =
        number < 0 && dropline::testing::last_lines_size(input, distance) > sizes.window_max;
    if (status == 0) {
        if (sys.out != expected || !sys.err.empty() ||
            (held_past_limit && input_kind != FileKind::regular)) {
            std::abort();
        }
        const bool cut_due =
            in_place && sys.output_is_input->offset + static_cast<std::int64_t>(sys.out.size()) !=
                            static_cast<std::int64_t>(original.size());
        if (sys.cut_at.has_value() != cut_due) {
            std::abort();
        }
        return 0;
    }
    // A failure: of a write or read that was made to fail, or of memory; never of anything else,
    // and nothing but bytes that precede the target came out.
    const bool written_failure = starts_with(sys.err, "dropline: error writing 'standard output'");
    const bool read_failure = starts_with(sys.err, "dropline: error reading 'standard input'");
    const bool injected = fault == EIO || cut_record || unaligned;
    bool memory = false;
    if (sys.err == "  X_X\n") {
        // Only the window runs out: of memory, or because its lines pass its limit.
        bool limit_passed = false;
        for (std::size_t end = 0; number < 0 && end <= input.size() && !limit_passed; ++end) {
            limit_passed = dropline::testing::last_lines_size(input.substr(0, end), distance) >
                           sizes.window_max;
        }
        memory = number < 0 && (allocation_byte >= 200 || limit_passed);
    }
    if (status != 1 || !(((written_failure || read_failure) && injected) || memory) || truncated ||
        !starts_with(expected, sys.out)) {
        std::abort();
    }
    return 0;
}
