// Cases of the splice planner over the three placements: each case as one
// run and split into runs at every set of line boundaries, in mixed widths.
#include "splice_plan.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using velmora::installer::Placement;
using velmora::installer::plan_splice;
using velmora::installer::RunPosition;
using velmora::installer::SplicePlan;
using velmora::installer::TextView;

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

using Text = std::variant<std::string, std::u16string, std::u32string>;

// `text` (Latin-1 in char) in the width numbered 0, 1 or 2.
Text in_width(std::string_view text, int width) {
    auto widened = [&](auto wide) {
        for (const char c : text) {
            wide.push_back(static_cast<typename decltype(wide)::value_type>(static_cast<unsigned char>(c)));
        }
        return Text(std::move(wide));
    };
    switch (width) {
        case 0: return Text(std::string(text));
        case 1: return widened(std::u16string());
        default: return widened(std::u32string());
    }
}

TextView view_of(const Text& text) {
    return std::visit(
        [](const auto& held) {
            return TextView(std::basic_string_view<typename std::decay_t<decltype(held)>::value_type>(held));
        },
        text);
}

std::u32string widened(const TextView& text) {
    return std::visit(
        [](auto view) {
            std::u32string wide;
            for (auto c : view) {
                wide.push_back(static_cast<char32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c)));
            }
            return wide;
        },
        text);
}

// The runs of a text with the views that the planner takes.
struct Runs {
    std::vector<Text> held;
    std::vector<TextView> views;

    explicit Runs(std::vector<Text> texts) : held(std::move(texts)) {
        for (const Text& text : held) {
            views.push_back(view_of(text));
        }
    }
};

// The new text that a plan makes, with every character widened.
std::u32string spliced(const std::vector<TextView>& runs, std::u32string_view code_to_add, const SplicePlan& plan) {
    std::u32string result;
    for (std::size_t run = 0; run < runs.size(); ++run) {
        std::u32string text = widened(runs[run]);
        if (run == plan.keep_until.run) {
            result += text.substr(0, plan.keep_until.offset);
            result += code_to_add;
        }
        if (run == plan.resume_at.run) {
            result += text.substr(plan.resume_at.offset);
        } else if (run < plan.keep_until.run || run > plan.resume_at.run) {
            result += text;
        }
    }
    return result;
}


// The lines of `text`, each with its line feed; the last may lack one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Every way of cutting `text` into runs of whole lines: bit k of `cuts` ends
// a run after line k. Runs take the widths in turn from `first_width`.
Runs cut(const std::string& text, unsigned cuts, int first_width) {
    const std::vector<std::string> lines = lines_of(text);
    std::vector<Text> runs;
    std::string run;
    int width = first_width;
    for (std::size_t line = 0; line < lines.size(); ++line) {
        run += lines[line];
        if (line + 1 == lines.size() || ((cuts >> line) & 1U) != 0) {
            runs.push_back(in_width(run, width));
            width = (width + 1) % 3;
            run.clear();
        }
    }
    return Runs(std::move(runs));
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
    {"anchor_blank_missing", one, "<o>\n", "\nX\n", "<o> ", false, "<o>\n"},
    {"anchor_blank_present", one, "  <o> \n", "\nX\n", "<o> ", true, "  <o> \nX\n"},
    // The line end belongs to the line tested.
    {"anchor_with_its_line_feed", one, "A\nB\n", "\nX\n", "A\n", true, "A\nX\nB\n"},
    {"anchor_across_lines", one, "A\nB\n", "\nX\n", "A\nB", false, "A\nB\n"},
    // An empty anchor is in every line: the first one is the anchor line.
    {"empty_anchor_after_line", one, "A\nB\n", "\nX\n", "", true, "A\nX\nB\n"},
    {"empty_anchor_two", two, "A\nB\nC\n", "X\n", "", true, "A\nB\nX\nC\n"},
    {"empty_anchor_three", three, "A\nB\nC\nD\nE\n", "X\n", "", true, "A\nB\nC\nD\nX\nE\n"},
    // Only the first anchor line counts.
    {"several_anchors_line", one, "A1\nB\nA2\n", "\nX\n", "A", true, "A1\nX\nB\nA2\n"},
    {"several_anchors_two", two, "A1\nA2\nA3\n", "X\n", "A", true, "A1\nA2\nX\nA3\n"},
    {"several_anchors_three", three, "A1\nA2\nA3\nA4\nA5\n", "X\n", "A", true, "A1\nA2\nA3\nA4\nX\nA5\n"},
    // The anchor line gives up its line feed to the text.
    {"two_lines_a_b", one, "A\nB\n", "\nX\n", "A", true, "A\nX\nB\n"},
    {"anchor_in_the_middle", one, "<a>\n<m> \n<z>\n", "\n    <v>\n", "<m> ", true, "<a>\n<m> \n    <v>\n<z>\n"},
    {"text_without_leading_feed", one, "A\nB\n", "X\n", "A", true, "AX\nB\n"},
    {"empty_text_after_line", one, "A\nB\n", "", "A", true, "AB\n"},
    {"empty_anchor_line", one, "\nB\n", "\nX\n", "", true, "\nX\nB\n"},
    // The anchor on the last line, with and without a line feed.
    {"last_with_feed", one, "B\nA\n", "\nX\n", "A", true, "B\nA\nX\n"},
    {"last_no_feed", one, "B\nA", "\nX\n", "A", true, "B\nA\nX\n"},
    {"last_no_feed_plain_text", one, "B\nA", "X", "A", true, "B\nAX"},
    {"last_line_two", two, "B\nA\n", "X\n", "A", true, "B\nA\nX\n"},
    {"last_no_feed_two", two, "B\nA", "X\n", "A", true, "B\nAX\n"},
    {"last_line_three", three, "B\nA\n", "X\n", "A", true, "B\nA\nX\n"},
    {"last_no_feed_three", three, "A", "X", "A", true, "AX"},
    // Fewer than two or three lines after the anchor line.
    {"one_line_after_two", two, "A\nB\n", "X\n", "A", true, "A\nB\nX\n"},
    {"one_after_no_feed_two", two, "A\nB", "X\n", "A", true, "A\nBX\n"},
    {"one_line_after_three", three, "A\nB\n", "X\n", "A", true, "A\nX\nB\n"},
    {"two_lines_after_three", three, "A\nB\nC\n", "X\n", "A", true, "A\nX\nB\nC\n"},
    {"three_lines_after_three", three, "A\nB\nC\nD\n", "X\n", "A", true, "A\nB\nC\nD\nX\n"},
    {"three_after_no_feed_three", three, "A\nB\nC\nD", "X\n", "A", true, "A\nB\nC\nDX\n"},
    {"more_lines_after_two", two, "A\nB\nC\nD\n", "X\n", "A", true, "A\nB\nX\nC\nD\n"},
    {"more_lines_after_three", three, "A\nB\nC\nD\nE\nF\n", "X\n", "A", true, "A\nB\nC\nD\nX\nE\nF\n"},
    // The lines copied along with the anchor line are not searched.
    {"anchor_in_copied_line_two", two, "A\nA\nB\n", "X\n", "A", true, "A\nA\nX\nB\n"},
    // A text that begins with a line feed leaves an empty line before it
    // where the line in front keeps its own.
    {"leading_feed_after_line", one, "A\nB\n", "\nX\n", "A", true, "A\nX\nB\n"},
    {"leading_feed_two", two, "A\nB\nC\n", "\nX\n", "A", true, "A\nB\n\nX\nC\n"},
    {"leading_feed_three", three, "A\nB\nC\nD\nE\n", "\nX\n", "A", true, "A\nB\nC\nD\n\nX\nE\n"},
    // Carriage returns reach the core only where reading kept them; they are
    // ordinary characters here and end no line.
    {"carriage_return_no_end", two, "A\rB\nC\n", "X\n", "A", true, "A\rB\nC\nX\n"},
    // A text of several lines goes in as one piece.
    {"text_of_several_lines", three, "A\nB\nC\nD\nE\n", "X\nY\nZ\n", "A", true, "A\nB\nC\nD\nX\nY\nZ\nE\n"},
    // Multi-byte text is searched as text.
    {"multi_byte_text", one, "é\nü<m> \nß\n", "\n€\n", "ü<m> ", true, "é\nü<m> \n€\nß\n"},
    {"embedded_nul", one, std::string("A\0B\nC\n", 6), "\nX\n", std::string("\0B", 2), true,
     std::string("A\0B\nX\nC\n", 8)},
};

class Insertion : public testing::TestWithParam<InsertionCase> {};

// Each case inserts once, at the first anchor line, wherever the runs of the
// text end and whatever their widths.
TEST_P(Insertion, AnyRuns) {
    const InsertionCase& c = GetParam();
    const std::size_t lines = lines_of(c.text).size();
    ASSERT_LT(lines, 12U);
    for (unsigned cuts = 0; cuts < (1U << (lines > 0 ? lines - 1 : 0)); ++cuts) {
        for (int width = 0; width < 3; ++width) {
            SCOPED_TRACE(testing::Message() << "cuts " << cuts << ", first width " << width);
            const Runs runs = cut(c.text, cuts, width);
            const Text anchor = in_width(c.target_line, 2 - width);
            const std::optional<SplicePlan> plan = plan_splice(runs.views, view_of(anchor), c.placement);
            ASSERT_EQ(plan.has_value(), c.found);
            if (!plan) {
                continue;
            }
            EXPECT_EQ(spliced(runs.views, widened(TextView(std::string_view(c.code_to_add))), *plan),
                      widened(TextView(std::string_view(c.expected))));
            // Every line once and in order: at most the anchor line's line
            // feed is left out, and then from within one run.
            const SplicePlan p = *plan;
            ASSERT_LT(p.resume_at.run, runs.views.size());
            ASSERT_LE(p.resume_at.offset, widened(runs.views[p.resume_at.run]).size());
            if (p.keep_until != p.resume_at) {
                ASSERT_EQ(p.keep_until.run, p.resume_at.run);
                EXPECT_EQ(p.resume_at.offset, p.keep_until.offset + 1);
                EXPECT_EQ(widened(runs.views[p.keep_until.run])[p.keep_until.offset], U'\n');
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Insertion, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<InsertionCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// One run of one-byte text.
std::optional<SplicePlan> plan_in(std::string_view text, std::string_view target_line, Placement placement) {
    const TextView run = text;
    return plan_splice({&run, 1}, target_line, placement);
}

SplicePlan within(std::size_t keep_until, std::size_t resume_at) { return {{0, keep_until}, {0, resume_at}}; }

TEST(SplicePlan, AnchorLineGivesItsFeedToTheText) {
    EXPECT_EQ(plan_in("A\nB\n", "A", Placement::after_line), within(1, 2));
    EXPECT_EQ(plan_in("B\nA", "A", Placement::after_line), within(3, 3));
}

TEST(SplicePlan, LinesAfterTheAnchorAreKeptAsTheyAre) {
    EXPECT_EQ(plan_in("A\nB\nC\nD\nE", "A", Placement::after_three_lines), within(8, 8));
    EXPECT_EQ(plan_in("A\nB\nC\nD\nE", "A", Placement::after_two_lines), within(4, 4));
}

// Lines end only at a line feed; the last line may lack one.
TEST(SplicePlan, LineBoundaries) {
    EXPECT_EQ(plan_in("\n", "", Placement::after_line), within(0, 1));
    EXPECT_EQ(plan_in("\n\n", "\n", Placement::after_two_lines), within(2, 2));
    EXPECT_EQ(plan_in("A", "", Placement::after_two_lines), within(1, 1));
    EXPECT_EQ(plan_in("A\nB", "B", Placement::after_line), within(3, 3));
    EXPECT_EQ(plan_in("xA\nB\n", "A\n", Placement::after_line), within(2, 3));
    EXPECT_EQ(plan_in("A\n\nB\n", "\n", Placement::after_line), within(1, 2));
    EXPECT_EQ(plan_in("A\n\n", "\n\n", Placement::after_line), std::nullopt);
}

// The place where the text goes stays in the run where its line ends; the
// lines after the anchor line are counted on into the next runs.
TEST(SplicePlan, RunBoundaries) {
    struct Case {
        const char* name;
        std::vector<std::string> runs;
        std::string target_line;
        Placement placement;
        std::optional<SplicePlan> expected;
    };
    const Case boundaries[] = {
        {"after the last line of a run", {"A\n", "B\n"}, "A", one, SplicePlan{{0, 1}, {0, 2}}},
        {"anchor in a later run", {"x\n", "y\nA\n"}, "A", one, SplicePlan{{1, 3}, {1, 4}}},
        {"next line in the next run", {"A\n", "B\n", "C\n"}, "A", two, SplicePlan{{1, 2}, {1, 2}}},
        {"three lines over three runs", {"A\n", "B\n", "C\n", "D\nE\n"}, "A", three, SplicePlan{{3, 2}, {3, 2}}},
        {"three lines over two runs", {"A\nB\n", "C\nD\nE\n"}, "A", three, SplicePlan{{1, 4}, {1, 4}}},
        {"two lines left over two runs", {"A\n", "B\n", "C"}, "A", three, SplicePlan{{0, 2}, {0, 2}}},
        {"anchor on the last line of the text", {"B\n", "A\n"}, "A", two, SplicePlan{{1, 2}, {1, 2}}},
        {"anchor without a line feed at the end", {"B\n", "A"}, "A", one, SplicePlan{{1, 1}, {1, 1}}},
        {"empty runs hold no line", {"", "A\n", "", "B\n"}, "", two, SplicePlan{{3, 2}, {3, 2}}},
        {"empty runs after the anchor", {"A\n", "", ""}, "A", two, SplicePlan{{0, 2}, {0, 2}}},
        {"only empty runs", {"", ""}, "", one, std::nullopt},
        {"an anchor across runs is in no line", {"A\n", "B\n"}, "A\nB", one, std::nullopt},
        {"only the first anchor line", {"A1\n", "A2\n"}, "A", one, SplicePlan{{0, 2}, {0, 3}}},
    };
    for (const Case& c : boundaries) {
        SCOPED_TRACE(c.name);
        std::vector<Text> texts;
        for (const std::string& run : c.runs) {
            texts.push_back(in_width(run, 0));
        }
        const Runs runs(std::move(texts));
        EXPECT_EQ(plan_splice(runs.views, std::string_view(c.target_line), c.placement), c.expected);
    }
}

// An anchor is searched by its characters' values: a run too narrow for one
// of them cannot hold it, and a Latin-1 byte matches the same character
// held wider.
TEST(SplicePlan, WidthsOfRunsAndAnchor) {
    const std::u16string_view euro = u"\u20ac\n";
    const std::vector<TextView> runs = {std::string_view("x\xe9\n"), euro, std::u32string_view(U"\U0001F600\n")};
    EXPECT_EQ(plan_splice(runs, std::u16string_view(u"\u20ac"), one), (SplicePlan{{1, 1}, {1, 2}}));
    EXPECT_EQ(plan_splice(runs, std::u32string_view(U"\u00e9"), one), (SplicePlan{{0, 2}, {0, 3}}));
    EXPECT_EQ(plan_splice(runs, std::string_view("\xe9"), three), (SplicePlan{{0, 3}, {0, 3}}));
    EXPECT_EQ(plan_splice(runs, std::u32string_view(U"\U0001F600"), one), (SplicePlan{{2, 1}, {2, 2}}));
    EXPECT_EQ(plan_splice(runs, std::u32string_view(U"\U0001F601"), one), std::nullopt);
    EXPECT_EQ(plan_splice(runs, std::u16string_view(u"\u20ad"), one), std::nullopt);
}

// The result of inserting `code_to_add` into `text` after the anchor A.
std::string inserted(const std::string& text, const std::string& code_to_add, Placement placement) {
    const std::optional<SplicePlan> plan = plan_in(text, "A", placement);
    EXPECT_TRUE(plan.has_value());
    if (!plan) {
        return text;
    }
    return text.substr(0, plan->keep_until.offset) + code_to_add + text.substr(plan->resume_at.offset);
}

TEST(Repeat, SameCallTwiceInsertsTwice) {
    EXPECT_EQ(inserted(inserted("A\nB\n", "\nX\n", Placement::after_line), "\nX\n", Placement::after_line),
              "A\nX\nX\nB\n");
    EXPECT_EQ(inserted(inserted("A\nB\nC\n", "X\n", Placement::after_two_lines), "X\n", Placement::after_two_lines),
              "A\nB\nX\nX\nC\n");
}

TEST(Repeat, SecondCopyAfterTheLineComesFirst) {
    std::string text = "A\nB\n";
    for (const char* copy : {"1", "2"}) {
        text = inserted(text, "\nX" + std::string(copy) + "\n", Placement::after_line);
    }
    EXPECT_EQ(text, "A\nX2\nX1\nB\n");
}

TEST(Repeat, TwiceAfterTwoLinesStacksInOrder) {
    std::string text = "A\nB\nC\n";
    for (const char* copy : {"X1\n", "X2\n"}) {
        text = inserted(text, copy, Placement::after_two_lines);
    }
    EXPECT_EQ(text, "A\nB\nX2\nX1\nC\n");
}

// The runtime holds text two or four bytes wide once a character needs it.
TEST(InsertionWidths, WideTextSearchedByCharacter) {
    const std::vector<TextView> text = {std::u16string_view(u"\u20ac\n<\u4e2d> \nB\n")};
    const std::optional<SplicePlan> plan = plan_splice(text, std::u16string_view(u"<\u4e2d> "), one);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(spliced(text, U"\nX\n", *plan), U"\u20ac\n<\u4e2d> \nX\nB\n");
    EXPECT_EQ(plan_splice(text, std::u16string_view(u"\u4e2e"), one), std::nullopt);

    const std::vector<TextView> wide = {std::u32string_view(U"A\n\U0001F600\nB\nC\nD\n")};
    const std::optional<SplicePlan> after_three = plan_splice(wide, std::u32string_view(U"\U0001F600"), three);
    ASSERT_TRUE(after_three.has_value());
    EXPECT_EQ(spliced(wide, U"X\n", *after_three), U"A\n\U0001F600\nB\nC\nD\nX\n");
}

}  // namespace
