// The same-file rule, checked once, after both streams are described and before a byte is read
// or written. Output written onto input not yet read would be read again: the run reads its own
// output, and may never end. The first row that matches decides.
//
//   input                  output                                        verdict
//   regular, offset        any                                           report reading failure
//     unknown                                                              (the offset's errno)
//   any, offset known      regular, offset unknown                       report writing failure
//   not regular, or at     any                                           run
//     or past its end
//   regular, bytes left    not regular                                   run
//   regular, bytes left    regular; identities comparable and differ     run
//   regular, bytes left    the same file, opened for appending (POSIX)   refuse
//   regular, bytes left    the same file, offset past the input's        refuse
//   regular, bytes left    the same file, can outgrow its input          refuse
//                            (CR LF line ends: the Windows program only)
//   regular, bytes left    the same file, offset at or before the        shared offset test
//                            input's; or identities not comparable
//
// The shared offset test. Output that starts at or behind the input's offset stays behind it,
// since it never writes more than was read; but two descriptors that share one open file
// description share one offset, so each byte read moves the output's too, onto unread input.
//
//   offsets differ                                                       run
//   kcmp answers (Linux): the same description                           refuse
//   kcmp answers (Linux): another description                            run
//   kcmp fails (a Linux kernel refuses or lacks it; portable POSIX and Windows have none): the
//   input's offset is moved by a byte, the output's read, and the input's put back:
//     the input's move fails                                             report reading failure
//     the input's offset cannot be put back                              report reading failure
//     the output's offset cannot be read                                 report writing failure
//     the output's offset moved with the input's                         refuse
//     it did not                                                         run
//
// Refuse: "dropline: input file is output file", status 1. Report a failure: "dropline: error
// reading 'standard input': " or "error writing 'standard output': ", the errno's text, status 1.
// Run: the strategy of removal.cpp copies the input. Where the output runs because it is the
// same file, identified, at or before the input's offset, the run is an edit in place
// (edits_in_place): bytes already where they would be written are passed over, and the file is
// cut where the output ends (io/in_place.cpp). Two files whose identities cannot be compared run
// as a copy, and nothing is cut.
//
// How each platform names a file: its `lookup` says which lookup gave device and inode, and two
// identities are comparable only when one lookup (not Lookup::none) gave both. Comparable
// identities with different inodes are two files. Where the inodes agree they are one file, unless
// the devices tell them apart:
//   both devices known (not 0) and different                            two files
//   otherwise                                                           the same file
// A device of 0 is a volume left unknown, so it tells nothing apart. Nor does the size: the two
// are read at two moments, and a file that another program appends to has another size at the
// second. Two different files whose numbers collide on volumes left unknown (two file systems
// under some drivers) are therefore refused: a false match only refuses a run, a missed one may
// never end.
//   POSIX (Linux and portable): PosixCalls::describe (io/posix_calls.cpp) takes fstat's st_dev
//     and st_ino, Lookup::primary, for a descriptor of any kind, and O_APPEND from fcntl.
//   Windows: WindowsCalls::describe (io/platform_windows.cpp) names regular files only (a pipe
//     is of kind pipe, a console of kind other); it never sees O_APPEND, but the CR LF line ends
//     refuse any offset of the same file. identify() asks the handle for FileIdInfo first
//     (GetFileInformationByHandleEx): its 128-bit file number folded into 64 bits, Lookup::primary.
//     Where that fails, GetFileInformationByHandle: nFileIndexHigh:nFileIndexLow, Lookup::fallback.
//     Where both fail, Lookup::none: not comparable. The device is always 0: a volume serial
//     follows the name a handle was opened by, not the file (under Wine, one file has 0x43000000
//     under C:, 0x5a000000 under Z: and 0 through a Unix shell's descriptor; on Windows, a share
//     and a local path to one file differ too), so no serial tells two files apart.
//   A descriptor that cannot be described at all has Lookup::none and kind other.
#include "program/same_file.hpp"

#include <cerrno>

namespace dropline {

namespace {

// True when two identities that one lookup gave name one file, or may: see the table above.
bool same_file(const FileInfo& in, const FileInfo& out) noexcept {
    if (in.inode != out.inode) {
        return false;
    }
    return in.device == 0 || out.device == 0 || in.device == out.device;
}

// Both are regular files and the input has bytes left to read: only then can output land on
// input not yet read.
bool may_overtake_unread_input(const FileInfo& in, const FileInfo& out) noexcept {
    return in.seekable_file() && out.seekable_file() && in.offset < in.size;
}

// True when one lookup gave both identities, so that they can be compared.
bool identified(const FileInfo& in, const FileInfo& out) noexcept {
    return in.lookup != Lookup::none && in.lookup == out.lookup;
}

// True when an output of the input's own file would get ahead of the input: it appends, starts
// past the input's offset, or can write more than it read.
bool writes_past_input(const Streams& streams) noexcept {
    const FileInfo& in = streams.in.info;
    const FileInfo& out = streams.out.info;
    return out.append || out.offset > in.offset || output_can_outgrow_input(streams);
}

// The refusal when the two descriptors share one open file description, and so one offset:
// moving the input's offset then moves the output's too. kcmp tells without moving anything.
// Where it cannot, the input's offset is moved by a byte, looked for in the output's and put
// back; a step that fails is the failure of its descriptor, never a "not shared".
Failure refuse_a_shared_offset(SystemCalls& sys, const Stream& in, const Stream& out) noexcept {
    if (in.info.offset != out.info.offset) {
        return {};
    }
    const int compared = sys.kcmp_file(in.fd, out.fd);
    if (compared >= 0) {
        return compared == 0 ? Failure::input_is_output() : Failure{};
    }
    const std::int64_t moved = in.info.offset + 1;
    if (sys.seek(in.fd, moved, Whence::start) < 0) {
        return Failure::reading(errno);
    }
    const std::int64_t seen = sys.seek(out.fd, 0, Whence::current);
    const int seen_error = errno;
    if (sys.seek(in.fd, in.info.offset, Whence::start) < 0) {
        return Failure::reading(errno);
    }
    if (seen < 0) {
        return Failure::writing(seen_error);
    }
    return seen == moved ? Failure::input_is_output() : Failure{};
}

}  // namespace

Failure unknown_offset(const Streams& streams) noexcept {
    if (streams.in.info.offset_error != 0) {
        return Failure::reading(streams.in.info.offset_error);
    }
    if (streams.out.info.offset_error != 0) {
        return Failure::writing(streams.out.info.offset_error);
    }
    return {};
}

bool output_can_outgrow_input(const Streams& streams) noexcept {
    return streams.out.line_ends != nullptr;
}

Failure refuse_writes_into_unread_input(SystemCalls& sys, const Streams& streams) noexcept {
    const FileInfo& in = streams.in.info;
    const FileInfo& out = streams.out.info;
    if (!may_overtake_unread_input(in, out)) {
        return {};
    }
    if (identified(in, out) && !same_file(in, out)) {
        return {};
    }
    if (identified(in, out) && writes_past_input(streams)) {
        return Failure::input_is_output();
    }
    // Two descriptors of one file, or of files whose identities cannot be compared.
    return refuse_a_shared_offset(sys, streams.in, streams.out);
}

bool edits_in_place(const Streams& streams) noexcept {
    const FileInfo& in = streams.in.info;
    const FileInfo& out = streams.out.info;
    return may_overtake_unread_input(in, out) && identified(in, out) && same_file(in, out) &&
           !writes_past_input(streams) && out.offset >= 0;
}

}  // namespace dropline
