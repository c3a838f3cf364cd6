// Anchored line insertion over the whole text at once: one search for the
// anchor instead of a walk that tests every line.
#include "line_insertion.hpp"

namespace velmora::installer {

namespace {

// The end of the line that starts at `start`: just past its line feed, or
// the end of the text for a last line without one.
template <typename Char>
std::size_t line_end(std::basic_string_view<Char> text, std::size_t start) {
    const std::size_t feed = text.find(Char('\n'), start);
    return feed == std::basic_string_view<Char>::npos ? text.size() : feed + 1;
}

}  // namespace

template <typename Char>
std::optional<Splice> find_insertion(std::basic_string_view<Char> text, std::basic_string_view<Char> target_line,
                                     Placement placement) {
    using View = std::basic_string_view<Char>;
    // A line holds a line feed only at its end, so an anchor with one
    // anywhere else is in no line. Any other anchor found in the text lies
    // within one line, and its first occurrence is in the first line that
    // holds it.
    const std::size_t feed = target_line.find(Char('\n'));
    if (text.empty() || (feed != View::npos && feed + 1 != target_line.size())) {
        return std::nullopt;
    }
    const std::size_t found = text.find(target_line);
    if (found == View::npos) {
        return std::nullopt;
    }
    const std::size_t anchor_start = found == 0 ? 0 : text.rfind(Char('\n'), found - 1) + 1;  // npos + 1 == 0
    const std::size_t anchor_end = line_end(text, anchor_start);

    std::size_t at = anchor_end;
    switch (placement) {
        case Placement::after_line:
            // The inserted text brings its own leading line feed.
            if (text[anchor_end - 1] == Char('\n')) {
                return Splice{anchor_end - 1, anchor_end};
            }
            break;
        case Placement::after_two_lines:
            if (at < text.size()) {
                at = line_end(text, at);
            }
            break;
        case Placement::after_three_lines:
            // With fewer than three lines left, the text goes right after
            // the anchor line rather than after whatever is left.
            for (int line = 0; line < 3; ++line) {
                if (at == text.size()) {
                    at = anchor_end;
                    break;
                }
                at = line_end(text, at);
            }
            break;
    }
    return Splice{at, at};
}

template std::optional<Splice> find_insertion(std::string_view, std::string_view, Placement);
template std::optional<Splice> find_insertion(std::u16string_view, std::u16string_view, Placement);
template std::optional<Splice> find_insertion(std::u32string_view, std::u32string_view, Placement);

}  // namespace velmora::installer
