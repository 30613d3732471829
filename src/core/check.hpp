// DROPLINE_CHECK: a condition that the code relies on, checked in the Debug, tiny-buffer and
// fuzz builds, where a broken one aborts with its clause; compiled out of a Release build.
#pragma once

#if defined(DROPLINE_CHECKS)
#include <cstdio>
#include <cstdlib>

namespace dropline {

[[noreturn]] inline void check_failed(const char* clause, const char* file, int line) noexcept {
    std::fprintf(stderr, "dropline: check failed at %s:%d: %s\n", file, line, clause);
    std::abort();
}

}  // namespace dropline

#define DROPLINE_CHECK(condition, clause) \
    ((condition) ? static_cast<void>(0) : ::dropline::check_failed(clause, __FILE__, __LINE__))
#else
// The condition is still compiled, never run, so that what only a check uses stays in use.
#define DROPLINE_CHECK(condition, clause) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
