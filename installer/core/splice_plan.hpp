// The splice of an anchored line insertion, planned over the runs of a text.
//
// Pure C++. The text comes as runs of whole lines whose line ends have
// already been read as single line feeds, each run held in one of the
// runtime's three character widths (one, two or four bytes), as a text file
// is read run by run. The plan says where the inserted text goes; the text
// itself is never joined or copied here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace velmora::installer {

// The three ways of placing the inserted text relative to the anchor line.
enum class Placement {
    after_line,         // right after the anchor line, whose line feed is dropped
    after_two_lines,    // after the line that follows the anchor line
    after_three_lines,  // after the third line that follows the anchor line
};

// A run of text, or an anchor, in the width it is held in. A one-byte run
// holds Latin-1 in char.
using TextView = std::variant<std::string_view, std::u16string_view, std::u32string_view>;

// A place in the text: `offset` characters into run `run`.
struct RunPosition {
    std::size_t run = 0;
    std::size_t offset = 0;

    friend bool operator==(const RunPosition&, const RunPosition&) = default;
};

// The new text is the text up to `keep_until`, then the inserted text, then
// the text from `resume_at` on: the runs before keep_until.run whole, the
// head of that run, the inserted text, the tail of run resume_at.run and the
// runs after it whole. Every line of the old text is in the new one once and
// in order; at most the anchor line's line feed (after_line) lies between
// the two positions, which are then in one run.
struct SplicePlan {
    RunPosition keep_until;
    RunPosition resume_at;

    friend bool operator==(const SplicePlan&, const SplicePlan&) = default;
};

// The splice at the first line of the text that contains `target_line`, or
// nothing when no line does. Each run but the last must end with a line
// feed. A line is tested with its line feed; an empty text has no lines,
// and an empty anchor is in every line. Characters are compared by value,
// whatever the widths they are held in.
[[nodiscard]] std::optional<SplicePlan> plan_splice(std::span<const TextView> runs, TextView target_line,
                                                    Placement placement);

}  // namespace velmora::installer
