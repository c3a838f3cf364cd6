// Planning the splice: one search for the anchor per run instead of a walk
// that tests every line, then a walk over at most three lines, which may
// cross into the next runs.
#include "splice_plan.hpp"

#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora::installer {

namespace {

template <typename Char>
char32_t code_point(Char c) {
    if constexpr (std::is_same_v<Char, char>) {
        return static_cast<unsigned char>(c);
    } else {
        return static_cast<char32_t>(c);
    }
}

template <typename Char>
constexpr char32_t widest() {
    if constexpr (std::is_same_v<Char, char>) {
        return 0xFF;
    } else {
        return std::numeric_limits<Char>::max();
    }
}

// The anchor in each width that can hold it. An anchor with a character
// that a width cannot hold is in no run of that width.
class Anchor {
public:
    explicit Anchor(TextView target_line) {
        std::visit(
            [&](auto view) {
                for (auto c : view) {
                    m_wide.push_back(code_point(c));
                }
            },
            target_line);
        m_narrow = narrowed<char>();
        m_middle = narrowed<char16_t>();
    }

    // A line holds a line feed only at its end.
    [[nodiscard]] bool can_be_in_a_line() const {
        const std::size_t feed = m_wide.find(U'\n');
        return feed == std::u32string::npos || feed + 1 == m_wide.size();
    }

    // Where the anchor first is in `run`, or npos.
    [[nodiscard]] std::size_t find_in(std::string_view run) const {
        return m_narrow ? run.find(*m_narrow) : std::string_view::npos;
    }
    [[nodiscard]] std::size_t find_in(std::u16string_view run) const {
        return m_middle ? run.find(*m_middle) : std::u16string_view::npos;
    }
    [[nodiscard]] std::size_t find_in(std::u32string_view run) const { return run.find(m_wide); }

private:
    template <typename Char>
    [[nodiscard]] std::optional<std::basic_string<Char>> narrowed() const {
        std::basic_string<Char> text;
        for (const char32_t c : m_wide) {
            if (c > widest<Char>()) {
                return std::nullopt;
            }
            text.push_back(static_cast<Char>(c));
        }
        return text;
    }

    std::u32string m_wide;
    std::optional<std::string> m_narrow;
    std::optional<std::u16string> m_middle;
};

std::size_t run_size(const TextView& run) {
    return std::visit([](auto view) { return view.size(); }, run);
}

char32_t character(const TextView& run, std::size_t offset) {
    return std::visit([&](auto view) { return code_point(view[offset]); }, run);
}

template <typename View>
constexpr auto line_feed = static_cast<typename View::value_type>('\n');

// The end of the line that starts at `offset` of `run`: just past its line
// feed, or the end of the run for a last line without one. Lines never
// cross runs.
std::size_t line_end(const TextView& run, std::size_t offset) {
    return std::visit(
        [&](auto view) {
            using View = decltype(view);
            const std::size_t feed = view.find(line_feed<View>, offset);
            return feed == View::npos ? view.size() : feed + 1;
        },
        run);
}

// Where the line after the one that ends at `at` starts, or nothing at the
// end of the text.
std::optional<RunPosition> next_line(std::span<const TextView> runs, RunPosition at) {
    if (at.offset < run_size(runs[at.run])) {
        return at;
    }
    for (std::size_t run = at.run + 1; run < runs.size(); ++run) {
        if (run_size(runs[run]) != 0) {
            return RunPosition{run, 0};
        }
    }
    return std::nullopt;
}

// The end of the line that starts at `start`.
RunPosition end_of_line(std::span<const TextView> runs, RunPosition start) {
    return {start.run, line_end(runs[start.run], start.offset)};
}

// Where the first line that holds the anchor starts, or nothing.
std::optional<RunPosition> find_anchor_line(std::span<const TextView> runs, const Anchor& anchor) {
    for (std::size_t run = 0; run < runs.size(); ++run) {
        const std::optional<std::size_t> start = std::visit(
            [&](auto view) -> std::optional<std::size_t> {
                using View = decltype(view);
                // An empty run holds no line, not even one that an empty
                // anchor is in.
                const std::size_t found = view.empty() ? View::npos : anchor.find_in(view);
                if (found == View::npos) {
                    return std::nullopt;
                }
                return found == 0 ? 0 : view.rfind(line_feed<View>, found - 1) + 1;  // npos + 1 == 0
            },
            runs[run]);
        if (start) {
            return RunPosition{run, *start};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<SplicePlan> plan_splice(std::span<const TextView> runs, TextView target_line, Placement placement) {
    const Anchor anchor(target_line);
    if (!anchor.can_be_in_a_line()) {
        return std::nullopt;
    }
    const std::optional<RunPosition> anchor_start = find_anchor_line(runs, anchor);
    if (!anchor_start) {
        return std::nullopt;
    }
    const RunPosition anchor_end = end_of_line(runs, *anchor_start);

    RunPosition at = anchor_end;
    switch (placement) {
        case Placement::after_line:
            // The inserted text brings its own leading line feed.
            if (character(runs[anchor_end.run], anchor_end.offset - 1) == U'\n') {
                return SplicePlan{{anchor_end.run, anchor_end.offset - 1}, anchor_end};
            }
            break;
        case Placement::after_two_lines:
            if (const std::optional<RunPosition> next = next_line(runs, at)) {
                at = end_of_line(runs, *next);
            }
            break;
        case Placement::after_three_lines:
            // With fewer than three lines left, the text goes right after
            // the anchor line rather than after whatever is left.
            for (int line = 0; line < 3; ++line) {
                const std::optional<RunPosition> next = next_line(runs, at);
                if (!next) {
                    at = anchor_end;
                    break;
                }
                at = end_of_line(runs, *next);
            }
            break;
    }
    return SplicePlan{at, at};
}

}  // namespace velmora::installer
