// The choice of strategy, a plain function of the input's description and the line number, and
// the run of the strategy chosen.
#pragma once

#include <cstdint>

#include "core/line_number.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"
#include "removal/strategies.hpp"

namespace dropline {

enum class Strategy { forward_stream, backward_file, backward_stream };

struct Plan {
    Strategy strategy;
    std::uint64_t line_from_start = 0;  // forward: the line to leave out; 0 for none
    std::uint64_t line_from_end = 0;    // backward: the line to leave out; 1 for the last
};

// The strategy for an input so described and the line to leave out.
Plan plan_removal(const FileInfo& input, const LineNumber& number) noexcept;

// Chooses the strategy for the streams and runs it.
Failure remove_line(const Streams& streams, const LineNumber& number,
                    const Resources& resources) noexcept;

}  // namespace dropline
