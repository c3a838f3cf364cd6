// Anchored line insertion: where a text goes among the lines of a text.
//
// Pure C++ over text whose line ends have already been read as single line
// feeds. The text is held in one of the runtime's three character widths
// (one, two or four bytes), so the search is a template over the character
// type; only equality of characters is used.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::installer {

// The three ways of placing the inserted text relative to the anchor line.
enum class Placement {
    after_line,         // right after the anchor line, whose line feed is dropped
    after_two_lines,    // after the line that follows the anchor line
    after_three_lines,  // after the third line that follows the anchor line
};

// Where the inserted text goes: the new text is text[0, keep_until), then
// the inserted text, then text[resume_at, end). Every line of the old text
// is in the new one once and in order; at most the anchor line's line feed
// (after_line) lies between the two positions.
struct Splice {
    std::size_t keep_until = 0;
    std::size_t resume_at = 0;

    friend bool operator==(const Splice&, const Splice&) = default;
};

// The splice at the first line of `text` that contains `target_line`, or
// nothing when no line does. A line is tested with its line feed; an empty
// text has no lines, and an empty anchor is in every line.
template <typename Char>
[[nodiscard]] std::optional<Splice> find_insertion(std::basic_string_view<Char> text,
                                                   std::basic_string_view<Char> target_line, Placement placement);

extern template std::optional<Splice> find_insertion(std::string_view, std::string_view, Placement);
extern template std::optional<Splice> find_insertion(std::u16string_view, std::u16string_view, Placement);
extern template std::optional<Splice> find_insertion(std::u32string_view, std::u32string_view, Placement);

}  // namespace velmora::installer
