// The two standard streams of a run, each described once at its start.
#pragma once

#include "io/system_calls.hpp"

namespace dropline {

// A descriptor with what it was found to be when the run started.
struct Stream {
    int fd;
    FileInfo info;
};

// The input and output of a run and the system they belong to.
struct Streams {
    SystemCalls& sys;
    Stream in;
    Stream out;
};

}  // namespace dropline
