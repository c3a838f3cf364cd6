// Anchored line insertion over lines held as views into the caller's text.
#include "line_insertion.hpp"

#include <cstddef>

namespace velmora::installer {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

Insertion insert_after_anchor(const std::vector<std::string_view>& lines, std::string_view code_to_add,
                              std::string_view target_line, Placement placement) {
    Insertion result;
    result.new_lines.reserve(lines.size() + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        result.new_lines.push_back(line);
        if (result.found || line.find(target_line) == std::string_view::npos) {
            continue;
        }
        switch (placement) {
            case Placement::after_line:
                // The inserted text brings its own leading line feed.
                if (line.ends_with('\n')) {
                    line.remove_suffix(1);
                    result.new_lines.back() = line;
                }
                break;
            case Placement::after_two_lines:
                if (i + 1 < lines.size()) {
                    ++i;
                    result.new_lines.push_back(lines[i]);
                }
                break;
            case Placement::after_three_lines:
                // With fewer than three lines left, the text goes right after
                // the anchor line rather than after whatever is left.
                if (i + 3 < lines.size()) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        ++i;
                        result.new_lines.push_back(lines[i]);
                    }
                }
                break;
        }
        result.new_lines.push_back(code_to_add);
        result.found = true;
    }
    return result;
}

}  // namespace velmora::installer
