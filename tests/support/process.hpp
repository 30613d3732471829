// Runs the real dropline binary with chosen standard streams and collects what it did.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dropline::testing {

// The binary under test: $DROPLINE_TEST_BINARY if set (dropline.exe under Wine, say), else the
// one CMake built.
const char* binary_path();

// True when the binary under test is the Windows program (run under Wine).
bool testing_windows_build();

// The launcher beside dropline.exe that hands it native handles to one file.
std::string handle_launcher();

// True when the binary under test makes the calls that only Linux has (the zero-copy calls, the
// pipe sizes): the Linux platform's build. Rows that test such a call skip elsewhere, with a
// reason; rows that need only POSIX run on every platform.
bool platform_makes_linux_calls();

// The emulator that every run of the binary goes through (qemu-user, for a cross-built binary),
// as CMAKE_CROSSCOMPILING_EMULATOR names it; empty for a native build. It runs the binary under
// its path as argv[0], as a wrapper does.
const std::vector<std::string>& emulator();

// A shell prefix for Launch::shell_prefix that limits the program's address space to `kib` KiB
// (ulimit -v). Under an emulator its own code cache and mappings count against the limit too, and
// take between 200 and 270 MiB from run to run under qemu-user: 400 MiB are added for them.
std::string address_space_limit(long kib);

// Why the program's address space cannot be limited here, or nullptr where it can. It cannot
// under qemu-user for a 32-bit guest: qemu reserves the guest's whole 4 GiB as it starts, which
// a limit leaves no room for, and told to reserve less (-R), qemu-arm 7.2 stops on an assertion
// as it loads the program. The tests are built for the program's CPU: this process is a guest too.
const char* no_address_space_limit();

// A pipe whose ends are closed on exec, made with POSIX pipe and fcntl; throws on failure. With
// `packets`, a Linux packet-mode pipe (pipe2 with O_DIRECT): each write is a packet, and a read
// takes at most one, losing what does not fit its room.
void open_pipe(int (&fds)[2], bool packets = false);

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 plus the signal that ended it
};

enum class Input { file, pipe, file_at_offset, trickle };
enum class Output { file, pipe };

// Feeds `input` to the program in the given way and collects both output streams.
Outcome run_program(const std::vector<std::string>& argv, const std::string& input, Input in,
                    Output out);

// Lower level: runs the program with the given descriptors as its standard streams (-1: closed),
// SIGPIPE ignored or at its default, and the given shell prefix (for ulimit, say) if any.
struct Launch {
    Launch(std::vector<std::string> arguments, int in_fd, int out_fd, int err_fd)
        : argv(std::move(arguments)), in(in_fd), out(out_fd), err(err_fd) {}
    std::vector<std::string> argv;
    int in;
    int out;
    int err;
    bool ignore_sigpipe = false;
    std::string shell_prefix;          // e.g. "ulimit -v 100000;": the binary then runs under sh -c
    std::vector<std::string> wrapper;  // a command that runs the binary, strace for instance
    int timeout_seconds = 120;      // then the child and all it started are killed: status 128 + 9
    long long file_size_limit = 0;  // the child's RLIMIT_FSIZE in bytes; 0 for none
    // The child's RLIMIT_NOFILE, its descriptors above the standard three closed; 0 for none.
    int descriptor_limit = 0;
    // Called with the child's pid once it runs, and with 0 once it has ended but before it is
    // reaped, so that the pid can never name another process in between.
    std::function<void(pid_t)> running;
};
int launch(const Launch& launch);

// $DROPLINE_TEST_WRAPPER: a command that wraps every run of the binary (valgrind or wine), or
// none.
std::vector<std::string> wrapper_from_environment();

// A temporary directory that lives as long as the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes a file and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string dir_;
};

std::string read_file(const std::string& path);

}  // namespace dropline::testing
