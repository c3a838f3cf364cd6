// Cases of the anchored line insertion, over the three placements.
#include "line_insertion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using velmora::installer::find_insertion;
using velmora::installer::Placement;
using velmora::installer::Splice;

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

// The text with `code_to_add` spliced in, as the file holds it once written.
template <typename Char>
std::basic_string<Char> spliced(std::basic_string_view<Char> text, std::basic_string_view<Char> code_to_add,
                                const Splice& splice) {
    std::basic_string<Char> result(text.substr(0, splice.keep_until));
    result += code_to_add;
    result += text.substr(splice.resume_at);
    return result;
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
    const std::optional<Splice> splice = find_insertion<char>(c.text, c.target_line, c.placement);
    ASSERT_EQ(splice.has_value(), c.found);
    if (!splice) {
        EXPECT_EQ(c.text, c.expected);
        return;
    }
    EXPECT_EQ(spliced<char>(c.text, c.code_to_add, *splice), c.expected);
    // Every line once and in order: at most the anchor line's line feed is left out.
    ASSERT_LE(splice->keep_until, splice->resume_at);
    ASSERT_LE(splice->resume_at, c.text.size());
    if (splice->resume_at != splice->keep_until) {
        EXPECT_EQ(splice->resume_at, splice->keep_until + 1);
        EXPECT_EQ(c.text[splice->keep_until], '\n');
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InsertionCases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<InsertionCase>& param_info) { return std::string(param_info.param.name); });

TEST(InsertionSplice, TheAnchorLineLosesItsLineFeedToTheText) {
    EXPECT_EQ(find_insertion<char>("A\nB\n", "A", Placement::after_line), (Splice{1, 2}));
    EXPECT_EQ(find_insertion<char>("B\nA", "A", Placement::after_line), (Splice{3, 3}));
}

TEST(InsertionSplice, LinesAfterTheAnchorAreKeptAsTheyAre) {
    EXPECT_EQ(find_insertion<char>("A\nB\nC\nD\nE", "A", Placement::after_three_lines), (Splice{8, 8}));
    EXPECT_EQ(find_insertion<char>("A\nB\nC\nD\nE", "A", Placement::after_two_lines), (Splice{4, 4}));
}

// Lines end only at a line feed; the last line may lack one.
TEST(InsertionSplice, LineBoundaries) {
    EXPECT_EQ(find_insertion<char>("\n", "", Placement::after_line), (Splice{0, 1}));
    EXPECT_EQ(find_insertion<char>("\n\n", "\n", Placement::after_two_lines), (Splice{2, 2}));
    EXPECT_EQ(find_insertion<char>("A", "", Placement::after_two_lines), (Splice{1, 1}));
    EXPECT_EQ(find_insertion<char>("A\nB", "B", Placement::after_line), (Splice{3, 3}));
    EXPECT_EQ(find_insertion<char>("xA\nB\n", "A\n", Placement::after_line), (Splice{2, 3}));
    EXPECT_EQ(find_insertion<char>("A\n\nB\n", "\n", Placement::after_line), (Splice{1, 2}));
    EXPECT_EQ(find_insertion<char>("A\n\n", "\n\n", Placement::after_line), std::nullopt);
}

// The result of inserting `code_to_add` into `text` after the anchor A.
std::string inserted(const std::string& text, const std::string& code_to_add, Placement placement) {
    const std::optional<Splice> splice = find_insertion<char>(text, "A", placement);
    EXPECT_TRUE(splice.has_value());
    return splice ? spliced<char>(text, code_to_add, *splice) : text;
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
        text = inserted(text, "\nX" + std::string(copy) + "\n", Placement::after_line);
    }
    EXPECT_EQ(text, "A\nX2\nX1\nB\n");
}

TEST(InsertionRepeated, TheSameCallTwiceAfterTwoLinesStacksInOrder) {
    std::string text = "A\nB\nC\n";
    for (const char* copy : {"X1\n", "X2\n"}) {
        text = inserted(text, copy, Placement::after_two_lines);
    }
    EXPECT_EQ(text, "A\nB\nX2\nX1\nC\n");
}

// The runtime holds text two or four bytes wide once a character needs it.
TEST(InsertionWidths, WideTextIsSearchedCharacterByCharacter) {
    const std::u16string_view text = u"\u20ac\n<\u4e2d> \nB\n";
    const std::optional<Splice> splice = find_insertion<char16_t>(text, u"<\u4e2d> ", Placement::after_line);
    ASSERT_TRUE(splice.has_value());
    EXPECT_EQ(spliced<char16_t>(text, u"\nX\n", *splice), u"\u20ac\n<\u4e2d> \nX\nB\n");
    EXPECT_EQ(find_insertion<char16_t>(text, u"\u4e2e", Placement::after_line), std::nullopt);

    const std::u32string_view wide = U"A\n\U0001F600\nB\nC\nD\n";
    const std::optional<Splice> after_three = find_insertion<char32_t>(wide, U"\U0001F600", Placement::after_three_lines);
    ASSERT_TRUE(after_three.has_value());
    EXPECT_EQ(spliced<char32_t>(wide, U"X\n", *after_three), U"A\n\U0001F600\nB\nC\nD\nX\n");
}

}  // namespace
