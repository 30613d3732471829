// For the check that the test sources compile with only POSIX.1-2008 declared: glibc's libstdc++
// as it would be on another Unix, its own headers calling only POSIX names.
#pragma once

// libstdc++ on glibc is configured for Linux futexes and glibc's own clock waits and locks, which
// its headers call and a compile with only POSIX.1-2008 declared does not declare.
#include_next <bits/c++config.h>
#undef _GLIBCXX_HAVE_LINUX_FUTEX
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
