// The option that registers the Velmora strategy in the host's strategy
// selector, and the Marvessa option line it goes after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::installer {

// The Marvessa option line of the selector, with the one blank that follows
// its closing tag there: the anchor of the insertion.
inline constexpr std::string_view marvessa_option = "<option value=\"Marvessa\">Marvessa</option> ";

// The selector's options are indented by this many blanks.
inline constexpr std::size_t option_indent = 44;

// code1, the inserted text: the Velmora option on a line of its own. It
// begins with the line feed that the anchor line gives up and ends with its
// own, so the line after the anchor follows the new one.
inline std::string code1() {
    return "\n" + std::string(option_indent, ' ') + "<option value=\"Velmora\">Velmora</option>\n";
}

}  // namespace velmora::installer
