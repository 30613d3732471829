// Spawning the binary under test with files and pipes for its standard streams.
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

// POSIX leaves it to the program to declare; macOS's <unistd.h> does not.
extern char** environ;

namespace dropline::testing {

const char* binary_path() {
    const char* chosen = std::getenv("DROPLINE_TEST_BINARY");
    return chosen != nullptr && *chosen != '\0' ? chosen : DROPLINE_BINARY;
}

bool testing_windows_build() {
    const std::string_view path = binary_path();
    return path.size() > 4 && path.substr(path.size() - 4) == ".exe";
}

std::string handle_launcher() {
    return (std::filesystem::path(binary_path()).parent_path() / "handle_launcher.exe").string();
}

bool platform_makes_linux_calls() {
#if defined(DROPLINE_TEST_LINUX_CALLS)
    return !testing_windows_build();
#else
    return false;
#endif
}

const std::vector<std::string>& emulator() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
#if defined(DROPLINE_TEST_EMULATOR)
        std::istringstream stream(DROPLINE_TEST_EMULATOR);
        for (std::string word; stream >> word;) {
            split.push_back(word);
        }
#endif
        return split;
    }();
    return words;
}

std::string address_space_limit(long kib) {
    const long emulator_share = emulator().empty() ? 0 : 400L << 10;
    return "ulimit -v " + std::to_string(kib + emulator_share) + ";";
}

const char* no_address_space_limit() {
    if (!emulator().empty() && sizeof(void*) == 4) {
        return "qemu-user reserves the whole address space of a 32-bit guest, which a limit on it "
               "leaves no room for";
    }
    return nullptr;
}

void open_pipe(int (&fds)[2], bool packets) {
    if (packets) {
#if defined(__linux__)
        if (pipe2(fds, O_CLOEXEC | O_DIRECT) != 0) {
            throw std::runtime_error("pipe2(O_DIRECT) failed");
        }
        return;
#else
        throw std::runtime_error("packet-mode pipes are Linux's");
#endif
    }
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    for (const int fd : fds) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            throw std::runtime_error("fcntl(F_SETFD) failed");
        }
    }
}

namespace {

// One end of a socket to a shell that collects the names of this process's temporary
// directories and removes them all once this process has ended, however it ended: a test
// killed at its time limit, which runs no destructor, leaves none of its files behind. The
// shell is in a process group of its own, so that an interrupt from the terminal leaves it to
// its work. -1 where it could not be started.
int directory_remover() {
    static const int fd = [] {
        // A socket rather than a pipe: a send to a shell that is gone fails without SIGPIPE.
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return -1;
        }
        for (const int end : fds) {
            (void)fcntl(end, F_SETFD, FD_CLOEXEC);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string script =
            "while IFS= read -r d; do set -- \"$@\" \"$d\"; done; rm -rf -- \"$@\"";
        std::string words[] = {"sh", "-c", script};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(fds[0]);
        if (spawned != 0) {
            close(fds[1]);
            return -1;
        }
        return fds[1];
    }();
    return fd;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dropline-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    // One short send: names sent from several threads never mix.
    const std::string line = dir_ + "\n";
    if (const int remover = directory_remover(); remover >= 0) {
        (void)send(remover, line.data(), line.size(), MSG_NOSIGNAL);
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::vector<std::string> wrapper_from_environment() {
    std::vector<std::string> words;
    if (const char* text = std::getenv("DROPLINE_TEST_WRAPPER")) {
        std::istringstream stream(text);
        for (std::string word; stream >> word;) {
            words.push_back(word);
        }
    }
    return words;
}

int launch(const Launch& options) {
    // The test process itself must survive a child that stops reading.
    static const bool sigpipe_ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipe_ignored;
    std::vector<std::string> args = options.argv;
    std::string path = binary_path();
    if (!emulator().empty()) {
        args[0] = path;
        args.insert(args.begin(), emulator().begin(), emulator().end());
        path = args[0];
    }
    if (!options.shell_prefix.empty()) {
        std::string command = options.shell_prefix + " exec \"$0\"";
        for (std::size_t i = 1; i < args.size(); ++i) {
            command += " \"$" + std::to_string(i) + "\"";
        }
        args.insert(args.begin(), {"sh", "-c", command});
        args[3] = path;
        path = "/bin/sh";
    }
    std::vector<std::string> wrapper = options.wrapper;
    if (wrapper.empty()) {
        wrapper = wrapper_from_environment();
    }
    if (!wrapper.empty()) {
        // The wrapped program sees the binary's path as its argv[0].
        if (path == binary_path()) {
            args[0] = path;
        }
        args.insert(args.begin(), wrapper.begin(), wrapper.end());
        path = wrapper[0];
    }
    std::vector<char*> raw;
    for (auto& arg : args) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // A group of its own, so that a run killed at its time limit takes whatever it started
        // (the program under a wrapper or a shell) with it. Out of the terminal's group, it is
        // killed instead when the test process ends before it, however that ends.
        setpgid(0, 0);
#if defined(__linux__)
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(126);
        }
#else
        (void)parent;
#endif
        const int wanted[3] = {options.in, options.out, options.err};
        for (int fd = 0; fd < 3; ++fd) {
            if (wanted[fd] < 0) {
                close(fd);
            } else if (dup2(wanted[fd], fd) < 0) {
                _exit(126);
            }
        }
        if (options.file_size_limit > 0) {
            const auto limit = static_cast<rlim_t>(options.file_size_limit);
            const rlimit bytes{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &bytes) != 0) {
                _exit(126);
            }
        }
        if (options.descriptor_limit > 0) {
            // Every descriptor it may open is free: none of this process's stays open in it.
            const long open_max = sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < (open_max > 0 ? open_max : 1024); ++fd) {
                (void)close(fd);
            }
            const auto limit = static_cast<rlim_t>(options.descriptor_limit);
            const rlimit descriptors{limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
                _exit(126);
            }
        }
        signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        execvp(path.c_str(), raw.data());
        _exit(127);
    }
    setpgid(child, child);
    if (options.running) {
        options.running(child);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (options.running) {
        options.running(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome run_program(const std::vector<std::string>& argv, const std::string& input, Input in,
                    Output out) {
    TempDir dir;
    Launch options(argv, -1, -1, -1);
    std::thread feeder;
    std::thread collector;
    std::string collected;
    int feed_fd = -1;
    int collect_fd = -1;
    if (in == Input::pipe || in == Input::trickle) {
        int fds[2];
        open_pipe(fds);
        options.in = fds[0];
        feed_fd = fds[1];
    } else {
        const std::string prefix = in == Input::file_at_offset ? "skipped\n" : "";
        options.in = open(dir.write("in", prefix + input).c_str(), O_RDONLY | O_CLOEXEC);
        lseek(options.in, static_cast<off_t>(prefix.size()), SEEK_SET);
    }
    if (out == Output::pipe) {
        int fds[2];
        open_pipe(fds);
        options.out = fds[1];
        collect_fd = fds[0];
    } else {
        options.out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    options.err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (feed_fd >= 0) {
        const bool trickle = in == Input::trickle;
        feeder = std::thread([feed_fd, &input, trickle] {
            if (trickle) {
                // One byte at a time with pauses, so that reads end between any two bytes.
                for (const char c : input) {
                    if (write(feed_fd, &c, 1) != 1) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                close(feed_fd);
                return;
            }
            std::size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = write(feed_fd, input.data() + done, input.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            close(feed_fd);
        });
    }
    if (collect_fd >= 0) {
        collector = std::thread([collect_fd, &collected] {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = read(collect_fd, buffer, sizeof buffer)) > 0) {
                collected.append(buffer, static_cast<std::size_t>(n));
            }
            close(collect_fd);
        });
    }
    Outcome outcome;
    outcome.status = launch(options);
    for (const int fd : {options.in, options.out, options.err}) {
        close(fd);
    }
    if (feeder.joinable()) {
        feeder.join();
    }
    if (collector.joinable()) {
        collector.join();
    }
    outcome.out = out == Output::pipe ? collected : read_file(dir.path("out"));
    outcome.err = read_file(dir.path("err"));
    return outcome;
}

}  // namespace dropline::testing
