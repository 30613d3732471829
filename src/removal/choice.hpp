// The choice of strategy: a plain function of the input's description and the line number.
#pragma once

#include <cstdint>

#include "core/line_number.hpp"
#include "io/failure.hpp"
#include "io/system_calls.hpp"
#include "removal/strategies.hpp"

namespace dropline {

enum class Strategy { forward_stream, forward_file, backward_stream, backward_file };

struct Plan {
    Strategy strategy;
    std::uint64_t line;  // counted from the start (0: none), or from the end (1: the last line)
};

// The strategy for an input and output so described and the line to leave out.
Plan plan_removal(const FileInfo& input, const FileInfo& output, const LineNumber& number) noexcept;

// Carries out the plan for the streams' input.
Failure remove_line(const Streams& streams, const LineNumber& number,
                    const Resources& resources) noexcept;

}  // namespace dropline
