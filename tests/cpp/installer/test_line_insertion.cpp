// Cases of the anchored line insertion, over the three placements.
#include "line_insertion.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::installer::Insertion;
using velmora::installer::Placement;

struct InsertionCase {
    const char* name;
    Placement placement;
    std::string text;
    std::string code_to_add;
    std::string target_line;
    bool found;
    std::string expected;  // the file's text afterwards
};

void PrintTo(const InsertionCase& c, std::ostream* out) { *out << c.name; }

// The pieces joined, as the file holds them once written.
std::string join(const std::vector<std::string_view>& pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        text += piece;
    }
    return text;
}

constexpr Placement one = Placement::after_line;
constexpr Placement two = Placement::after_two_lines;
constexpr Placement three = Placement::after_three_lines;

const InsertionCase cases[] = {
    // Nothing to insert into.
    {"empty_file_after_line", one, "", "\nX\n", "A", false, ""},
    {"empty_file_two", two, "", "X\n", "A", false, ""},
    {"empty_file_three", three, "", "X\n", "A", false, ""},
    {"empty_file_empty_anchor", one, "", "\nX\n", "", false, ""},
    {"no_anchor", one, "A\nB\n", "\nX\n", "C", false, "A\nB\n"},
    {"no_anchor_three", three, "A\nB\nC\nD\n", "X\n", "E", false, "A\nB\nC\nD\n"},
    // The comparison is exact: case, blanks and all.
    {"case_matters", one, "a\n", "\nX\n", "A", false, "a\n"},
    {"trailing_blank_of_anchor_missing", one, "<o>\n", "\nX\n", "<o> ", false, "<o>\n"},
    {"trailing_blank_of_anchor_present", one, "  <o> \n", "\nX\n", "<o> ", true, "  <o> \nX\n"},
    // The line end belongs to the line tested.
    {"anchor_with_its_line_feed", one, "A\nB\n", "\nX\n", "A\n", true, "A\nX\nB\n"},
    {"anchor_across_lines", one, "A\nB\n", "\nX\n", "A\nB", false, "A\nB\n"},
    // An empty anchor is in every line: the first one is the anchor line.
    {"empty_anchor_after_line", one, "A\nB\n", "\nX\n", "", true, "A\nX\nB\n"},
    {"empty_anchor_two", two, "A\nB\nC\n", "X\n", "", true, "A\nB\nX\nC\n"},
    {"empty_anchor_three", three, "A\nB\nC\nD\nE\n", "X\n", "", true, "A\nB\nC\nD\nX\nE\n"},
    // Only the first anchor line counts.
    {"several_anchors_after_line", one, "A1\nB\nA2\n", "\nX\n", "A", true, "A1\nX\nB\nA2\n"},
    {"several_anchors_two", two, "A1\nA2\nA3\n", "X\n", "A", true, "A1\nA2\nX\nA3\n"},
    {"several_anchors_three", three, "A1\nA2\nA3\nA4\nA5\n", "X\n", "A", true, "A1\nA2\nA3\nA4\nX\nA5\n"},
    // The anchor line gives up its line feed to the text.
    {"two_lines_a_b", one, "A\nB\n", "\nX\n", "A", true, "A\nX\nB\n"},
    {"anchor_in_the_middle", one, "<a>\n<m> \n<z>\n", "\n    <v>\n", "<m> ", true, "<a>\n<m> \n    <v>\n<z>\n"},
    {"text_without_leading_line_feed", one, "A\nB\n", "X\n", "A", true, "AX\nB\n"},
    {"empty_text_after_line", one, "A\nB\n", "", "A", true, "AB\n"},
    {"empty_anchor_line", one, "\nB\n", "\nX\n", "", true, "\nX\nB\n"},
    // The anchor on the last line, with and without a line feed.
    {"last_line_with_line_feed", one, "B\nA\n", "\nX\n", "A", true, "B\nA\nX\n"},
    {"last_line_without_line_feed", one, "B\nA", "\nX\n", "A", true, "B\nA\nX\n"},
    {"last_line_without_line_feed_plain_text", one, "B\nA", "X", "A", true, "B\nAX"},
    {"last_line_two", two, "B\nA\n", "X\n", "A", true, "B\nA\nX\n"},
    {"last_line_without_line_feed_two", two, "B\nA", "X\n", "A", true, "B\nAX\n"},
    {"last_line_three", three, "B\nA\n", "X\n", "A", true, "B\nA\nX\n"},
    {"last_line_without_line_feed_three", three, "A", "X", "A", true, "AX"},
    // Fewer than two or three lines after the anchor line.
    {"one_line_after_two", two, "A\nB\n", "X\n", "A", true, "A\nB\nX\n"},
    {"one_line_after_without_line_feed_two", two, "A\nB", "X\n", "A", true, "A\nBX\n"},
    {"one_line_after_three", three, "A\nB\n", "X\n", "A", true, "A\nX\nB\n"},
    {"two_lines_after_three", three, "A\nB\nC\n", "X\n", "A", true, "A\nX\nB\nC\n"},
    {"three_lines_after_three", three, "A\nB\nC\nD\n", "X\n", "A", true, "A\nB\nC\nD\nX\n"},
    {"three_lines_after_without_line_feed_three", three, "A\nB\nC\nD", "X\n", "A", true, "A\nB\nC\nDX\n"},
    {"more_lines_after_two", two, "A\nB\nC\nD\n", "X\n", "A", true, "A\nB\nX\nC\nD\n"},
    {"more_lines_after_three", three, "A\nB\nC\nD\nE\nF\n", "X\n", "A", true, "A\nB\nC\nD\nX\nE\nF\n"},
    // The lines copied along with the anchor line are not searched.
    {"anchor_again_in_copied_line_two", two, "A\nA\nB\n", "X\n", "A", true, "A\nA\nX\nB\n"},
    // A text that begins with a line feed leaves an empty line before it
    // where the line in front keeps its own.
    {"leading_line_feed_after_line", one, "A\nB\n", "\nX\n", "A", true, "A\nX\nB\n"},
    {"leading_line_feed_two", two, "A\nB\nC\n", "\nX\n", "A", true, "A\nB\n\nX\nC\n"},
    {"leading_line_feed_three", three, "A\nB\nC\nD\nE\n", "\nX\n", "A", true, "A\nB\nC\nD\n\nX\nE\n"},
    // Carriage returns reach the core only where reading kept them; they are
    // ordinary characters here and end no line.
    {"carriage_return_is_no_line_end", two, "A\rB\nC\n", "X\n", "A", true, "A\rB\nC\nX\n"},
    // A text of several lines goes in as one piece.
    {"text_of_several_lines", three, "A\nB\nC\nD\nE\n", "X\nY\nZ\n", "A", true, "A\nB\nC\nD\nX\nY\nZ\nE\n"},
    // Multi-byte text is searched as text.
    {"multi_byte_text", one, "é\nü<m> \nß\n", "\n€\n", "ü<m> ", true, "é\nü<m> \n€\nß\n"},
    {"embedded_nul", one, std::string("A\0B\nC\n", 6), "\nX\n", std::string("\0B", 2), true,
     std::string("A\0B\nX\nC\n", 8)},
};

class InsertionCases : public testing::TestWithParam<InsertionCase> {};

TEST_P(InsertionCases, InsertsOnceAtTheFirstAnchorLine) {
    const InsertionCase& c = GetParam();
    const std::vector<std::string_view> lines = velmora::installer::split_lines(c.text);
    const Insertion insertion = velmora::installer::insert_after_anchor(lines, c.code_to_add, c.target_line, c.placement);
    EXPECT_EQ(insertion.found, c.found);
    EXPECT_EQ(join(insertion.new_lines), c.expected);
    // Every line once and in order, and the text once more when found.
    EXPECT_EQ(insertion.new_lines.size(), lines.size() + (c.found ? 1U : 0U));
}

INSTANTIATE_TEST_SUITE_P(Table, InsertionCases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<InsertionCase>& param_info) { return std::string(param_info.param.name); });

TEST(InsertionPieces, TheTextIsOnePieceAndTheAnchorLineLosesItsLineFeed) {
    const std::vector<std::string_view> lines = velmora::installer::split_lines("A\nB\n");
    const Insertion insertion = velmora::installer::insert_after_anchor(lines, "\nX\n", "A", Placement::after_line);
    ASSERT_TRUE(insertion.found);
    EXPECT_EQ(insertion.new_lines, (std::vector<std::string_view>{"A", "\nX\n", "B\n"}));
}

TEST(InsertionPieces, LinesAfterTheAnchorAreCopiedAsTheyAre) {
    const std::vector<std::string_view> lines = velmora::installer::split_lines("A\nB\nC\nD\nE");
    const Insertion insertion =
        velmora::installer::insert_after_anchor(lines, "X\n", "A", Placement::after_three_lines);
    EXPECT_EQ(insertion.new_lines, (std::vector<std::string_view>{"A\n", "B\n", "C\n", "D\n", "X\n", "E"}));
}

// The result of inserting `code_to_add` into `text`, as the file holds it.
std::string inserted(const std::string& text, const std::string& code_to_add, Placement placement) {
    return join(
        velmora::installer::insert_after_anchor(velmora::installer::split_lines(text), code_to_add, "A", placement)
            .new_lines);
}

TEST(InsertionRepeated, TheSameCallTwiceInsertsTwice) {
    EXPECT_EQ(inserted(inserted("A\nB\n", "\nX\n", Placement::after_line), "\nX\n", Placement::after_line),
              "A\nX\nX\nB\n");
    EXPECT_EQ(inserted(inserted("A\nB\nC\n", "X\n", Placement::after_two_lines), "X\n", Placement::after_two_lines),
              "A\nB\nX\nX\nC\n");
}

TEST(InsertionRepeated, TheSecondCopyAfterTheLineComesFirst) {
    std::string text = "A\nB\n";
    for (const char* copy : {"1", "2"}) {
        const std::string code_to_add = "\nX" + std::string(copy) + "\n";
        const Insertion insertion = velmora::installer::insert_after_anchor(velmora::installer::split_lines(text),
                                                                            code_to_add, "A", Placement::after_line);
        ASSERT_TRUE(insertion.found);
        text = join(insertion.new_lines);
    }
    EXPECT_EQ(text, "A\nX2\nX1\nB\n");
}

TEST(InsertionRepeated, TheSameCallTwiceAfterTwoLinesStacksInOrder) {
    std::string text = "A\nB\nC\n";
    for (const char* copy : {"X1\n", "X2\n"}) {
        const Insertion insertion = velmora::installer::insert_after_anchor(velmora::installer::split_lines(text),
                                                                            copy, "A", Placement::after_two_lines);
        ASSERT_TRUE(insertion.found);
        text = join(insertion.new_lines);
    }
    EXPECT_EQ(text, "A\nB\nX2\nX1\nC\n");
}

TEST(SplitLines, KeepsLineFeedsAndALastLineWithoutOne) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(velmora::installer::split_lines(""), Lines{});
    EXPECT_EQ(velmora::installer::split_lines("\n"), Lines{"\n"});
    EXPECT_EQ(velmora::installer::split_lines("\n\n"), (Lines{"\n", "\n"}));
    EXPECT_EQ(velmora::installer::split_lines("A"), Lines{"A"});
    EXPECT_EQ(velmora::installer::split_lines("A\nB"), (Lines{"A\n", "B"}));
    EXPECT_EQ(velmora::installer::split_lines("A\nB\n"), (Lines{"A\n", "B\n"}));
}

}  // namespace
