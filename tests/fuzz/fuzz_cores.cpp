// libFuzzer harness: random input, line number and block splits through both cores, compared
// with the line model, and the window's limit kept exactly. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/forward_dropper.hpp"
#include "core/line_window.hpp"
#include "model.hpp"
#include "pieces_text.hpp"

namespace {

using dropline::BufferSizes;
using dropline::ForwardDropper;
using dropline::LineWindow;
using dropline::testing::append;

// Block sizes from 1 to 16 bytes, drawn from a small generator seeded by the input.
struct Splitter {
    std::uint32_t state;
    std::size_t next() {
        state = state * 1103515245U + 12345U;
        return 1 + (state >> 16) % 16;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    // The number stays small enough to name real lines of a short input most of the time.
    const std::int64_t number = static_cast<std::int8_t>(data[0]) % 40;
    Splitter splitter{static_cast<std::uint32_t>(data[1] | data[2] << 8)};
    // Pages of 1 to 16 bytes and reads of 1 to 8 pages. The window itself needs of its blocks
    // only a page and a least read (the program's blocks, which hold a read block, are checked
    // in core/buffer_sizes.hpp), so they are drawn from there, below a read block and above it.
    const std::size_t page = std::size_t{1} << (data[3] % 5);
    const std::size_t io_block = page * (1 + data[3] / 32);
    // A window limit small enough to be reached, or none to speak of.
    const std::size_t window_max = data[4] < 128 ? 8 + data[4] : dropline::kWindowCapacityLimit;
    const std::string_view input(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::string expected = dropline::testing::drop_line_model(input, number);

    std::string actual;
    if (number >= 0) {
        ForwardDropper dropper(static_cast<std::uint64_t>(number));
        for (std::size_t pos = 0; pos < input.size();) {
            const std::size_t take = std::min(splitter.next(), input.size() - pos);
            append(actual, dropper.feed(input.substr(pos, take)));
            pos += take;
        }
    } else {
        BufferSizes sizes = dropline::default_buffer_sizes();
        sizes.page = page;
        sizes.io_block = io_block;
        sizes.least_read = 1 + splitter.next() % io_block;
        sizes.window_block = std::max(sizes.least_read, page) + splitter.next() % 16 * 8;
        sizes.window_max = window_max;
        const auto distance = static_cast<std::uint64_t>(-number);
        LineWindow window(distance, sizes);
        // Room is made before every read, the one that finds the end of the input included.
        std::size_t must_hold = 0;  // the bytes of the last lines read so far
        for (std::size_t pos = 0;;) {
            // It gives up exactly when the lines that must be held pass the limit: never below
            // it, and never once it holds more.
            const bool too_many = must_hold > window_max;
            if (window.make_room() == too_many) {
                std::abort();
            }
            if (too_many) {
                return 0;
            }
            if (pos == input.size()) {
                break;
            }
            const auto room = window.room();
            if (room.size() < sizes.least_read) {
                std::abort();  // a packet of a packet-mode pipe would lose its end
            }
            const std::size_t take = std::min({room.size(), splitter.next(), input.size() - pos});
            std::memcpy(room.data(), input.data() + pos, take);
            pos += take;
            append(actual, window.commit(take));
            // What it holds after a commit is the last lines, and nothing before them.
            must_hold = dropline::testing::last_lines_size(input.substr(0, pos), distance);
            if (window.held() != must_hold) {
                std::abort();
            }
        }
        append(actual, window.finish());
    }
    if (actual != expected) {
        std::abort();
    }
    return 0;
}
