// The choice of strategy, row by row of the case table at the top of removal.cpp.
#include <gtest/gtest.h>

#include <string>

#include "removal/removal.hpp"

namespace dropline {
namespace {

// Sets just the three fields the rows vary and leaves the rest of FileInfo at its defaults. An
// offset of -1 stands for an input that has no position to seek from.
FileInfo described(FileKind kind, std::int64_t size, std::int64_t offset) {
    FileInfo info;
    info.kind = kind;
    info.size = size;
    info.offset = offset;
    return info;
}

TEST(Plan, FollowsTheCaseTable) {
    const FileInfo file = described(FileKind::regular, 1000, 0);
    // With offset equal to size nothing is left to read, yet the -7 row still expects
    // backward_file.
    const FileInfo file_at_end = described(FileKind::regular, 1000, 1000);
    // Files under /proc report size 0 and can still have content, so the -1 row expects
    // backward_stream although the kind is regular.
    const FileInfo proc_file = described(FileKind::regular, 0, 0);
    // Differs from `file` in the offset alone, so the -1 row shows that -1 by itself turns
    // backward_file into backward_stream.
    const FileInfo unseekable_file = described(FileKind::regular, 1000, -1);
    const FileInfo pipe = described(FileKind::pipe, 0, -1);
    const FileInfo socket = described(FileKind::socket, 0, -1);
    const FileInfo terminal = described(FileKind::character_device, 0, -1);
    const struct {
        const char* name;
        FileInfo input;
        // Kept as text so that a row can go past 64 bits: twenty nines, of either sign, must give
        // the same plan as "0". The most negative number still counts, as 9223372036854775808, one
        // more than a signed 64-bit integer holds.
        const char* number;
        Plan expected;
    } cases[] = {
        {"0 on a file", file, "0", {Strategy::forward_stream, 0, 0}},
        {"3 on a file", file, "3", {Strategy::forward_stream, 3, 0}},
        {"3 on a pipe", pipe, "3", {Strategy::forward_stream, 3, 0}},
        {"3 on a terminal", terminal, "3", {Strategy::forward_stream, 3, 0}},
        {"a saturated number", file, "99999999999999999999", {Strategy::forward_stream, 0, 0}},
        {"a saturated negative number",
         pipe,
         "-99999999999999999999",
         {Strategy::forward_stream, 0, 0}},
        {"-1 on a file", file, "-1", {Strategy::backward_file, 0, 1}},
        {"-7 on a file at its end", file_at_end, "-7", {Strategy::backward_file, 0, 7}},
        {"-1 on a file of size 0", proc_file, "-1", {Strategy::backward_stream, 0, 1}},
        {"-1 on a file that cannot seek", unseekable_file, "-1", {Strategy::backward_stream, 0, 1}},
        {"-2 on a pipe", pipe, "-2", {Strategy::backward_stream, 0, 2}},
        {"-2 on a socket", socket, "-2", {Strategy::backward_stream, 0, 2}},
        {"-2 on a terminal", terminal, "-2", {Strategy::backward_stream, 0, 2}},
        {"the most negative number",
         pipe,
         "-9223372036854775808",
         {Strategy::backward_stream, 0, 9223372036854775808U}},
    };
    for (const auto& c : cases) {
        const Plan plan = plan_removal(c.input, parse_line_number(c.number));
        // EXPECT rather than ASSERT, so a wrong strategy still lets both counts and the later rows
        // be checked.
        EXPECT_EQ(plan.strategy, c.expected.strategy) << c.name;
        EXPECT_EQ(plan.line_from_start, c.expected.line_from_start) << c.name;
        EXPECT_EQ(plan.line_from_end, c.expected.line_from_end) << c.name;
    }
}

}  // namespace
}  // namespace dropline
