// The launcher that every run of the real binary goes through keeps the promises that keep a
// test's folder safe: a run past its time limit is killed with all it started, and the temporary
// directories of a test process killed outright are removed all the same.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_run.hpp"
#include "descriptors.hpp"
#include "process.hpp"

namespace dropline::testing {
namespace {

// A run past its time limit is killed with all it started, the program under a shell here, so
// that nothing goes on writing into a test's folder once the test has moved on and removed it.
TEST(Launch, ARunPastItsTimeLimitIsKilledWithAllItStarted) {
    TempDir dir;
    Pipe input;  // never written to: the program waits on it until it is killed
    Launch options({"dropline", "0"}, input.read_end, -1, -1);
    options.out = open_or_throw(dir.path("out"), O_WRONLY | O_CREAT | O_TRUNC);
    options.wrapper = {"sh", "-c", "\"$0\" \"$@\"; exit $?"};
    options.timeout_seconds = 1;
    const Result result = run_fds(dir, options);
    close(options.out);
    input.close_read();
    EXPECT_EQ(result.status, 128 + SIGKILL);
    // The input's last reader is gone once a write to it fails.
    bool reader_left = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reader_left && std::chrono::steady_clock::now() < deadline) {
        reader_left = write(input.write_end, "x", 1) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(reader_left) << "the program outlived its run";
}

// A test process killed outright (at ctest's time limit, say) runs no destructor: its temporary
// directories are removed all the same once it has gone.
TEST(Launch, TheTemporaryDirectoriesOfAKilledProcessAreRemoved) {
    Pipe report;
    const pid_t holder = fork();
    if (holder == 0) {
        if (dup2(report.write_end, STDOUT_FILENO) < 0) {
            _exit(126);
        }
        // A cross-built holder runs under the emulator, as the program does.
        std::vector<std::string> words = emulator();
        words.emplace_back(DROPLINE_TEMP_DIR_HOLDER);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    report.close_write();
    std::string file;
    char c = 0;
    while (read(report.read_end, &c, 1) == 1 && c != '\n') {
        file += c;
    }
    const bool held = !file.empty() && access(file.c_str(), F_OK) == 0;
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(held) << "no file reported: " << file;
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " was left behind";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace dropline::testing
