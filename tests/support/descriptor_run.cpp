// One run of the real binary over the test's descriptors, its standard error collected in a file.
#include "descriptor_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "descriptors.hpp"

namespace dropline::testing {

Result run_fds(const TempDir& dir, Launch options) {
    const int err =
        options.err >= 0 ? -1 : open_or_throw(dir.path("err"), O_WRONLY | O_CREAT | O_TRUNC);
    if (options.err < 0) {
        options.err = err;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = launch(options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (err >= 0) {
        close(err);
    }
    return {status, err >= 0 ? read_file(dir.path("err")) : "", took.count()};
}

}  // namespace dropline::testing
