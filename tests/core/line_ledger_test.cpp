// LineLedger against the model over seeded runs: what it lets go is always before the last
// lines, a full cut lets go exactly that, and the target it tells once the cut is made, with
// what went before, gives the model's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/line_ledger.hpp"
#include "model.hpp"
#include "same_bytes.hpp"

namespace dropline {
namespace {

using testing::drop_line_model;
using testing::last_lines_size;
using testing::same_bytes;

// Where newline `nth` (from 1) of `bytes` lies.
std::size_t nth_newline(std::string_view bytes, std::size_t nth) {
    std::size_t at = std::string_view::npos;
    for (std::size_t seen = 0; seen < nth; ++seen) {
        at = bytes.find('\n', at + 1);
    }
    return at;
}

// How many newlines `bytes` holds.
std::size_t newlines_in(std::string_view bytes) {
    std::size_t count = 0;
    for (const char byte : bytes) {
        count += byte == '\n' ? 1 : 0;
    }
    return count;
}

// The ledger's account beside the bytes it accounts for: each chunk is the next so many bytes
// of `held`, with as many newlines.
::testing::AssertionResult accounts_for(const LineLedger& ledger, std::string_view held) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < ledger.count(); ++i) {
        const LineLedger::Chunk chunk = ledger.chunk(i);
        const std::string_view bytes = held.substr(at, chunk.bytes);
        if (bytes.size() != chunk.bytes || newlines_in(bytes) != chunk.newlines) {
            return ::testing::AssertionFailure() << "chunk " << i << " is not its bytes";
        }
        at += chunk.bytes;
    }
    if (at != held.size() || ledger.held() != held.size()) {
        return ::testing::AssertionFailure() << "the chunks hold " << at << " of " << held.size();
    }
    return ::testing::AssertionSuccess();
}

// Lines of up to `longest` bytes, now and then an empty one, and pieces of them cut anywhere
// are added; whole chunks leave while releasable, and now and then the front is cut in parts
// as far as cut() says. At every step the bytes let go lie before the last lines of what was
// added, and at the end, the cut made, the target it tells gives the model's output with them.
TEST(LineLedger, MatchesTheModelOverSeededRuns) {
    const struct {
        const char* name;
        std::uint64_t distance;
        std::size_t chunk_max;
        std::size_t longest;  // the longest line
        bool final_newline;
    } cases[] = {
        {"last line, small chunks", 1, 7, 12, true},
        {"last line without its newline", 1, 7, 12, false},
        {"second to last", 2, 5, 20, false},
        {"far back, short lines", 40, 16, 6, true},
        {"far back, lines longer than chunks", 9, 8, 60, false},
        {"chunks of a byte", 3, 1, 5, true},
        {"past the start", 5000, 32, 10, true},
    };
    for (const auto& c : cases) {
        for (std::uint32_t seed = 1; seed <= 60; ++seed) {
            const std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            std::mt19937 random(seed);
            const auto below = [&random](std::size_t n) {
                return static_cast<std::size_t>(random() % n);
            };
            std::string input;
            for (std::size_t lines = 1 + below(300); lines > 0; --lines) {
                input.append(below(5) == 0 ? 0 : below(c.longest), 'a');
                input += '\n';
            }
            if (!c.final_newline) {
                input += "tail";
            }
            LineLedger ledger(c.distance, c.chunk_max);
            std::string held;  // the bytes the ledger accounts for
            std::string sent;  // the bytes it let go, in order
            for (std::size_t at = 0; at < input.size();) {
                const std::size_t size = std::min(input.size() - at, 1 + below(3 * c.chunk_max));
                ASSERT_TRUE(ledger.add({input.data() + at, size})) << where;
                held.append(input, at, size);
                at += size;
                for (std::size_t bytes = ledger.releasable(); bytes > 0;
                     bytes = ledger.releasable()) {
                    ASSERT_EQ(bytes, ledger.chunk(0).bytes) << where;
                    ledger.release();
                    sent += held.substr(0, bytes);
                    held.erase(0, bytes);
                }
                const std::string_view taken(input.data(), at);
                const std::size_t due = taken.size() - last_lines_size(taken, c.distance);
                if (below(3) == 0) {
                    // The front cut in parts, none past the cut's newline.
                    for (std::uint64_t cut = ledger.cut(); cut > 0; cut = ledger.cut()) {
                        const std::string_view front(held.data(), ledger.chunk(0).bytes);
                        const std::size_t newline =
                            nth_newline(front, static_cast<std::size_t>(cut));
                        const std::size_t most =
                            newline == std::string_view::npos ? front.size() : newline + 1;
                        const std::size_t part = 1 + below(most);
                        const std::string_view bytes = front.substr(0, part);
                        ledger.cut_front(part, newlines_in(bytes), bytes.back() == '\n');
                        sent += bytes;
                        held.erase(0, part);
                    }
                    // All that lies before the last lines is let go, and nothing else.
                    ASSERT_EQ(sent.size(), due) << where;
                }
                ASSERT_LE(sent.size(), due) << where;
                ASSERT_TRUE(accounts_for(ledger, held)) << where;
            }
            ASSERT_EQ(sent + held, input) << where;
            // At the end, the cut made whole: the first held line is the target where it says so.
            for (std::size_t bytes = ledger.releasable(); bytes > 0; bytes = ledger.releasable()) {
                ledger.release();
                sent += held.substr(0, bytes);
                held.erase(0, bytes);
            }
            for (std::uint64_t cut = ledger.cut(); cut > 0; cut = ledger.cut()) {
                const std::string_view front(held.data(), ledger.chunk(0).bytes);
                const std::size_t newline = nth_newline(front, static_cast<std::size_t>(cut));
                const std::string_view bytes =
                    front.substr(0, newline == std::string_view::npos ? front.size() : newline + 1);
                ledger.cut_front(bytes.size(), newlines_in(bytes), bytes.back() == '\n');
                sent += bytes;
                held.erase(0, bytes.size());
            }
            std::string out = sent + held;
            if (ledger.target_is_first()) {
                const std::size_t newline = held.find('\n');
                out = sent + (newline == std::string::npos ? "" : held.substr(newline + 1));
            }
            const auto number = -static_cast<std::int64_t>(c.distance);
            ASSERT_TRUE(same_bytes(out, drop_line_model(input, number))) << where;
        }
    }
}

}  // namespace
}  // namespace dropline
