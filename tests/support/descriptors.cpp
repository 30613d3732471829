// The test's own ends of a run's descriptors: opening a file, writing a string whole.
#include "descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace dropline::testing {

int open_or_throw(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    return fd;
}

void write_all_to(int fd, const std::string& data) {
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace dropline::testing
