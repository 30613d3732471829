// Which strategy serves which run, and the run of it. The output's kind plays no part here: it
// only picks the copy call (io/copy.cpp).
//
//   N       input                                         strategy          memory
//   >= 0    any                                           forward_stream    one read block
//   < 0     regular file of a size above 0, seekable      backward_file     one read block
//   < 0     any other: pipe, socket, terminal, device,    backward_stream   the last |N| lines
//           a file of /proc (whose size is 0)
//
// From a pipe into a pipe both stream strategies look at the input before they take it, through
// the hop (io/pipe_look.hpp): counting from the start while the target lies ahead, from the end
// while the window holds less than one look. What is known to lie before the target is then
// spliced on and never copied; the rest is read as in the table, out of the hop, or where it does
// not serve, by reads of the input itself, each with room for all that the input pipe can hold,
// so that no read cuts a packet.
//
// A saturated N names no line of any real input and counts as 0. A backward_file run that finds
// the file holding less than its size says, while that size stands (a file of /sys), goes on as
// backward_stream; one that finds the file shrank fails. When the read block cannot be had, a
// small one on the stack serves instead: counting from the start never runs out of memory.
#include "removal/removal.hpp"

#include <algorithm>

#include "core/buffer_sizes.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"

namespace dropline {

namespace {

// The read block of a copying strategy, from the heap, or else the small one it was given. For
// an input opened for direct I/O, its page is the unit that direct reads keep to, and its sizes
// are whole units.
class ReadBlockStorage {
  public:
    ReadBlockStorage(const Resources& resources, bool direct, std::span<char> small) noexcept {
        const BufferSizes& sizes = resources.sizes;
        const std::size_t page = direct ? sizes.direct_unit : sizes.page;
        const auto whole = [direct, page](std::size_t size) {
            return direct ? (size + page - 1) / page * page : size;
        };
        heap_ = PageBlock(resources.memory, whole(sizes.io_block) + page, page);
        if (heap_) {
            block_ = {{heap_.data(), heap_.size()}, whole(sizes.io_block), page, direct};
        } else {
            // Sizes larger than the small block was made for (a test's) get what fits in it, and
            // a page too large to fit it at all gets an empty block, never one past its end.
            char* start = page_start(small.data(), page);
            const auto skipped = static_cast<std::size_t>(start - small.data());
            const std::size_t room = skipped < small.size() ? small.size() - skipped : 0;
            const std::size_t block =
                std::min(whole(sizes.small_block), room > 2 * page ? room - 2 * page : 0);
            DROPLINE_CHECK(block > 0, "the small block holds a read block of its page");
            block_ = {block > 0 ? std::span<char>{start, block + page} : std::span<char>{}, block,
                      page, direct};
        }
    }

    const ReadBlock& block() const noexcept { return block_; }

  private:
    PageBlock heap_;
    ReadBlock block_{};
};

}  // namespace

Plan plan_removal(const FileInfo& input, const LineNumber& number) noexcept {
    if (number.saturated || number.value >= 0) {
        return {Strategy::forward_stream,
                number.saturated ? 0 : static_cast<std::uint64_t>(number.value)};
    }
    const std::uint64_t distance = 0 - static_cast<std::uint64_t>(number.value);
    const bool sized_file = input.sized_file();
    return {sized_file ? Strategy::backward_file : Strategy::backward_stream, 0, distance};
}

Failure remove_line(const Streams& streams, const LineNumber& number,
                    const Resources& resources) noexcept {
    const Plan plan = plan_removal(streams.in.info, number);
    if (plan.strategy != Strategy::backward_stream) {
        alignas(kPageSize) char small[kStackBlockBytes];
        const ReadBlockStorage storage(resources, streams.in.info.reads_whole_units(), small);
        if (plan.strategy == Strategy::forward_stream) {
            return remove_forward_from_stream(streams, plan.line_from_start, storage.block(),
                                              resources);
        }
        const FileOutcome outcome = remove_backward_from_file(streams, plan.line_from_end,
                                                              storage.block(), resources.sizes);
        if (!outcome.read_as_stream) {
            return outcome.failure;
        }
    }
    return remove_backward_from_stream(streams, plan.line_from_end, resources);
}

}  // namespace dropline
