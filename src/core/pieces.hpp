// The bytes a filtering core hands back to be written, in order: at most two pieces.
#pragma once

#include <span>

namespace dropline {

struct Pieces {
    std::span<const char> first;
    std::span<const char> second;
};

}  // namespace dropline
