// The seam between the program and the operating system: every call that moves or describes
// data goes through this interface, so tests can inject failures without a real device; and the
// system's memory, the one hint of the Memory seam included.
// Each platform file (platform_linux.cpp, platform_posix.cpp, platform_windows.cpp) defines it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "core/memory.hpp"

namespace dropline {

class CrLfWriter;

// What a descriptor is, as far as the run's choices matter: a terminal is a character device.
// Each kind is one row of kKindRows below, and every decision on a kind reads a column of its
// row through a predicate of FileInfo, so that a new kind of input or output means a value here,
// its row, and each platform's describe() mapping.
enum class FileKind {
    regular,
    direct_file,  // a regular file opened for direct I/O (O_DIRECT)
    pipe,
    socket,         // a socket of a byte stream
    record_socket,  // a socket of records: datagrams or sequenced packets
    character_device,
    other,
};

// What a kind can do: the columns of its row, one bit each.
struct Can {
    enum : unsigned {
        // Its bytes lie at offsets, which can be read, set and written over.
        seek = 1U << 0,
        // Read to its end, it gives its size at the start, unless it was cut short.
        sized = 1U << 1,
        // A pipe: it has a buffer whose size can be set, and each write starts a fresh page.
        pipe = 1U << 2,
        // tee can duplicate what waits in it without taking it.
        tee = 1U << 3,
        // splice from it takes its bytes before it returns; from a socket or terminal it would
        // hold the output pipe locked while it waits for input.
        splice = 1U << 4,
        // copy_file_range copies between two of it before it returns.
        copy_range = 1U << 5,
        // sendfile reads from it, through the page cache.
        sendfile_from = 1U << 6,
        // It takes what sendfile gives before the call returns, where a pipe or socket would
        // queue references to the file's pages.
        sendfile_to = 1U << 7,
        // A read takes at most one record, and the part of it that does not fit the read's
        // room is lost.
        records = 1U << 8,
        // It keeps the packet marks of what is spliced into it from a pipe in packet mode, so
        // that its reader's reads stop at each.
        packets = 1U << 9,
        // It takes only reads of whole units of its device's blocks, into buffers aligned to
        // them, at offsets aligned to them.
        direct_io = 1U << 10,
    };
};

struct KindRow {
    FileKind kind;
    unsigned can;  // the bits of Can
};

inline constexpr KindRow kKindRows[] = {
    {FileKind::regular, Can::seek | Can::sized | Can::copy_range | Can::sendfile_from},
    {FileKind::direct_file,
     Can::seek | Can::sized | Can::copy_range | Can::sendfile_from | Can::direct_io},
    {FileKind::pipe, Can::pipe | Can::tee | Can::splice | Can::packets},
    {FileKind::socket, 0},
    {FileKind::record_socket, Can::records},
    {FileKind::character_device, Can::sendfile_to},
    {FileKind::other, 0},
};

// Each kind's row stands at its own place.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kKindRows); ++i) {
        if (static_cast<std::size_t>(kKindRows[i].kind) != i) {
            return false;
        }
    }
    return std::size(kKindRows) == static_cast<std::size_t>(FileKind::other) + 1;
}());

constexpr bool kind_can(FileKind kind, unsigned capability) noexcept {
    return (kKindRows[static_cast<std::size_t>(kind)].can & capability) != 0;
}

// Which of the system's lookups named a file: two identities compare only when the same lookup
// gave both.
enum class Lookup {
    none,      // no lookup named it
    primary,   // fstat on POSIX; GetFileInformationByHandleEx with FileIdInfo on Windows
    fallback,  // GetFileInformationByHandle, on Windows where FileIdInfo fails
};

// A descriptor as the run found it at its start.
struct FileInfo {
    FileKind kind = FileKind::other;
    std::int64_t size = 0;     // for a regular file
    std::int64_t offset = -1;  // where reading or writing has reached; -1 where it cannot seek
    int offset_error = 0;      // the errno of a regular file whose offset could not be read
    // Which file it is, as one of the system's lookups named it: `lookup` says which, and two
    // identities compare only when the same lookup gave both. A device of 0 means that the
    // lookup did not name the volume.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Lookup lookup = Lookup::none;
    bool append = false;  // opened for appending: every write goes to the end

    bool can(unsigned capability) const noexcept { return kind_can(kind, capability); }
    // A regular file, opened for direct I/O or not.
    bool seekable_file() const noexcept { return can(Can::seek); }
    // A file to scan back from its end: seekable at a known offset, and its size says it holds
    // bytes (a file of /proc says 0, and is read as a stream).
    bool sized_file() const noexcept { return seekable_file() && offset >= 0 && size > 0; }
    bool keeps_its_size() const noexcept { return can(Can::sized); }
    bool is_pipe() const noexcept { return can(Can::pipe); }
    bool can_tee_from() const noexcept { return can(Can::tee); }
    bool can_splice_from() const noexcept { return can(Can::splice); }
    bool copies_by_range() const noexcept { return can(Can::copy_range); }
    bool can_sendfile_from() const noexcept { return can(Can::sendfile_from); }
    bool takes_sendfile() const noexcept { return can(Can::sendfile_to); }
    bool keeps_packet_marks() const noexcept { return can(Can::packets); }
    bool takes_whole_records() const noexcept { return can(Can::records); }
    bool reads_whole_units() const noexcept { return can(Can::direct_io); }
};

enum class Readiness { readable, writable };
enum class Whence { start, current };

// The calls named after a POSIX call (read, pread, write, seek for lseek, ftruncate, splice,
// copy_file_range, sendfile, tee, close) behave as it does, in the reduced form declared here,
// except where a platform file says otherwise: Windows's pread moves the descriptor's offset
// while it works. The others are this program's own, described where they are declared. A
// negative result sets errno, and a call that a system lacks fails with ENOSYS.
class SystemCalls {
  public:
    SystemCalls() = default;
    SystemCalls(const SystemCalls&) = delete;
    SystemCalls& operator=(const SystemCalls&) = delete;
    SystemCalls(SystemCalls&&) = delete;
    SystemCalls& operator=(SystemCalls&&) = delete;
    virtual ~SystemCalls() = default;

    virtual ssize_t read(int fd, void* buffer, std::size_t size) noexcept = 0;
    // recvmsg(2) of one record of a socket into buffer; `cut` tells that the record was longer
    // than size and the rest of it is lost (MSG_TRUNC in msg_flags).
    virtual ssize_t read_record(int fd, void* buffer, std::size_t size, bool& cut) noexcept = 0;
    virtual ssize_t pread(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t size) noexcept = 0;
    // Waits until fd is ready; returns as poll(2) does.
    virtual int wait_ready(int fd, Readiness readiness) noexcept = 0;
    // Whether a read of fd would not wait now (poll(2) without waiting); true also where poll
    // fails, so that the read that follows reports it.
    virtual bool ready_now(int fd) noexcept = 0;
    // fstat(2), lseek(2) and fcntl(2), reduced to what the program needs; empty on failure.
    virtual std::optional<FileInfo> describe(int fd) noexcept = 0;
    virtual std::int64_t seek(int fd, std::int64_t offset, Whence whence) noexcept = 0;
    // A regular file's size as fstat(2) gives it now, and ftruncate(2): the last check and the
    // cut of an edit in place (io/in_place.hpp).
    virtual std::int64_t file_size(int fd) noexcept = 0;
    virtual int ftruncate(int fd, std::int64_t size) noexcept = 0;
    // The zero-copy calls; a null in_offset reads from the file offset of `in`.
    virtual ssize_t splice(int in, std::int64_t* in_offset, int out, std::size_t size) noexcept = 0;
    virtual ssize_t copy_file_range(int in, std::int64_t* in_offset, int out,
                                    std::size_t size) noexcept = 0;
    virtual ssize_t sendfile(int out, int in, std::int64_t* in_offset,
                             std::size_t size) noexcept = 0;
    // tee(2): duplicates up to `size` bytes waiting in pipe `in` into pipe `out`, taking none.
    virtual ssize_t tee(int in, int out, std::size_t size) noexcept = 0;
    // pipe(2), its two descriptors closed on exec; and close(2).
    virtual int open_pipe(int (&fds)[2]) noexcept = 0;
    // A descriptor, closed on exec, that takes every byte written and keeps none (/dev/null).
    virtual int open_discard() noexcept = 0;
    virtual int close(int fd) noexcept = 0;
    // The size of a pipe's buffer (F_GETPIPE_SZ), and a request for a new one (F_SETPIPE_SZ).
    virtual int pipe_size(int fd) noexcept = 0;
    virtual int set_pipe_size(int fd, std::size_t size) noexcept = 0;
    // fcntl(2) F_SETFL with O_NONBLOCK added: writes and splices into it no longer wait.
    virtual int set_nonblocking(int fd) noexcept = 0;
    // The bytes of pipe buffers that one user may have before new pipes of that user get less
    // and sizes are refused (Linux: pipe-user-pages-soft, in bytes); 0 where none is known.
    virtual std::uint64_t pipe_user_limit() noexcept = 0;
    // The soft limit on the process's descriptors (RLIMIT_NOFILE); 0 where none is known.
    virtual std::uint64_t descriptor_limit() noexcept = 0;
    // The hop (io/socket_hop.hpp): socketpair(2) of two connected AF_UNIX stream sockets, both
    // closed on exec; a request for a send buffer of `size` bytes on one (SO_SNDBUF), which gives
    // the size that the system then reports for it, or -1; the socket's peek offset
    // (SO_PEEK_OFF), which a peek moves on by what it copies and taking bytes out of the socket
    // moves back by what is taken, never below 0; and a copy of the bytes that wait in a socket
    // from its peek offset on, taking none and never waiting (recv(2) with MSG_PEEK and
    // MSG_DONTWAIT). A system without them fails with ENOSYS, and the run has no hop.
    virtual int open_socket_pair(int (&/*fds*/)[2]) noexcept { return lacks(); }
    virtual int set_send_buffer(int /*fd*/, std::size_t /*size*/) noexcept { return lacks(); }
    virtual int set_peek_offset(int /*fd*/, std::size_t /*offset*/) noexcept { return lacks(); }
    virtual ssize_t peek(int /*fd*/, void* /*buffer*/, std::size_t /*size*/) noexcept {
        return lacks();
    }
    // Linux's kcmp(2) with KCMP_FILE on two of this process's descriptors: 0 when they share one
    // open file description, another non-negative value when not. It moves no offset.
    virtual int kcmp_file(int fd1, int fd2) noexcept = 0;

    // True where standard output gets CR LF line ends (the Windows program), given on the way
    // out above this seam by the writer that the program hands the output stream. What that
    // means for an output onto its own input: program/same_file.cpp.
    virtual bool writes_crlf_line_ends() const noexcept { return false; }

  private:
    static int lacks() noexcept {
        errno = ENOSYS;
        return -1;
    }
};

// The system's calls on the process's own standard streams, set up as the program needs them.
SystemCalls& standard_system() noexcept;
// The C runtime's heap, with the system's hint for faulting in a fresh block where it has one.
Memory standard_memory() noexcept;

// A descriptor with what it was found to be when the run started, and for an output that takes
// CR LF line ends, the writer that gives them.
struct Stream {
    int fd;
    FileInfo info;
    CrLfWriter* line_ends = nullptr;
    // An output that is the input file itself, at or before the input's offset: the run edits
    // the file in place (program/same_file.cpp says when, io/in_place.hpp how).
    bool in_place = false;
};

// The input and output of a run and the system they belong to.
struct Streams {
    SystemCalls& sys;
    Stream in;
    Stream out;
};

}  // namespace dropline
