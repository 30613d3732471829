// The bytes of a core's pieces as a string, for comparing them with a model.
#pragma once

#include <span>
#include <string>

#include "core/pieces.hpp"

namespace dropline::testing {

inline void append(std::string& out, Pieces pieces) {
    for (const std::span<const char> piece : pieces) {
        out.append(piece.data(), piece.size());
    }
}

inline std::string joined(Pieces pieces) {
    std::string out;
    append(out, pieces);
    return out;
}

}  // namespace dropline::testing
