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
