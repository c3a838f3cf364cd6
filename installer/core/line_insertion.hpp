// Anchored line insertion: where a text goes among the lines of a file.
//
// Pure C++ over UTF-8 text whose line ends have already been read as single
// line feeds. The results are views into the caller's text and inserted
// piece, so both must outlive them.
#pragma once

#include <string_view>
#include <vector>

namespace velmora::installer {

// The three ways of placing the inserted text relative to the anchor line.
enum class Placement {
    after_line,         // right after the anchor line, whose line feed is dropped
    after_two_lines,    // after the line that follows the anchor line
    after_three_lines,  // after the third line that follows the anchor line
};

struct Insertion {
    // Output pieces, written back one after another with nothing between.
    std::vector<std::string_view> new_lines;
    // Whether an anchor line was found and the text inserted.
    bool found = false;
};

// The lines of `text`, each with its line feed; the last may lack one.
// An empty text has no lines.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// Copies `lines` into the output, inserting `code_to_add` once at the first
// line that contains `target_line`. Every input line appears exactly once and
// in order; when no line matches, `found` is false and the output is the input.
[[nodiscard]] Insertion insert_after_anchor(const std::vector<std::string_view>& lines,
                                            std::string_view code_to_add, std::string_view target_line,
                                            Placement placement);

}  // namespace velmora::installer
