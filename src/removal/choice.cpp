// Which strategy serves which input, and the one fall-back from a file to a stream.
#include "removal/choice.hpp"

#include "core/page_block.hpp"
#include "io/scratch_buffer.hpp"

namespace dropline {

Plan plan_removal(const FileInfo& input, const FileInfo& output,
                  const LineNumber& number) noexcept {
    // A file can be scanned at offsets, and planned from its size when that is not 0 (as it is
    // for the files of /proc, which are read as streams).
    const bool seekable_file = input.kind == FileKind::regular && input.offset >= 0;
    // A saturated number names no line of any real input.
    if (number.saturated || number.value >= 0) {
        const std::uint64_t target =
            number.saturated ? 0 : static_cast<std::uint64_t>(number.value);
        // Scanning ahead for the target reads its part of the file twice, which pays only
        // where that part then goes out without a copy: into /dev/null or a terminal.
        const bool scan_ahead =
            target != 0 && seekable_file && output.kind == FileKind::character_device;
        return {scan_ahead ? Strategy::forward_file : Strategy::forward_stream, target};
    }
    const std::uint64_t distance = 0 - static_cast<std::uint64_t>(number.value);
    return {seekable_file && input.size > 0 ? Strategy::backward_file : Strategy::backward_stream,
            distance};
}

Failure remove_line(const Streams& streams, const LineNumber& number,
                    const Resources& resources) noexcept {
    const Plan plan = plan_removal(streams.in.info, streams.out.info, number);
    if (plan.strategy != Strategy::backward_stream) {
        // A page to spare, so that a read can land at any offset into a page.
        const std::size_t block = resources.sizes.io_block;
        ScratchBuffer buffer(block + kPageSize, resources.memory);
        if (!buffer) {
            return Failure::out_of_memory();
        }
        const Scratch scratch{{buffer.span(), block}, resources.sizes.zero_copy_chunk};
        switch (plan.strategy) {
            case Strategy::forward_stream:
                return remove_forward_from_stream(streams, plan.line, scratch);
            case Strategy::forward_file:
                return remove_forward_from_file(streams, plan.line, scratch);
            case Strategy::backward_file: {
                const FileOutcome outcome = remove_backward_from_file(streams, plan.line, scratch);
                if (!outcome.read_as_stream) {
                    return outcome.failure;
                }
                break;
            }
            case Strategy::backward_stream:
                break;
        }
    }
    return remove_backward_from_stream(streams, plan.line, resources);
}

}  // namespace dropline
