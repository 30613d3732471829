// A user of a test's own: the ids of running processes as /proc tells them, and the passwd and
// group entries, set aside.
#include "users.hpp"

#include <grp.h>
#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace dropline::testing {

namespace {

// The user ids that running processes have, each of real, effective, saved and file system
// ids, as /proc tells them.
std::set<uid_t> users_of_processes() {
    std::set<uid_t> users;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream ids(line.substr(4));
                for (unsigned long id = 0; ids >> id;) {
                    users.insert(static_cast<uid_t>(id));
                }
                break;
            }
        }
    }
    return users;
}

}  // namespace

uid_t unused_user() {
    constexpr uid_t kFirst = 60000;
    constexpr uid_t kCount = 65534 - kFirst;
    const std::set<uid_t> taken = users_of_processes();
    std::random_device seed;
    const uid_t start = static_cast<uid_t>(seed() % kCount);
    for (uid_t i = 0; i < kCount; ++i) {
        const uid_t id = kFirst + (start + i) % kCount;
        if (taken.count(id) == 0 && getpwuid(id) == nullptr && getgrgid(id) == nullptr) {
            return id;
        }
    }
    return 0;
}

}  // namespace dropline::testing
