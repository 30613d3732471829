// The bytes a filtering core hands back to be written, in order, as spans of its own storage.
#pragma once

#include <span>

namespace dropline {

using Pieces = std::span<const std::span<const char>>;

}  // namespace dropline
