// A user of a test's own, for the rows that must share their user with no other program: one
// that no running process has and no user or group entry names.
#pragma once

#include <sys/types.h>

namespace dropline::testing {

// An id between 60000 and 65533, below nobody's, drawn at random so that two suites that run at
// once are unlikely to take the same one; 0 where none is free.
uid_t unused_user();

}  // namespace dropline::testing
