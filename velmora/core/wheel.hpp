// The wheel order table of a single-zero wheel, and the walks along it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace velmora::core {

inline constexpr int pocket_count = 37;

// The 37 pockets in wheel order, entry 0 first. The table is circular.
inline constexpr std::array<int, pocket_count> wheel_order = {
    0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6,  27, 13, 36, 11, 30, 8,  23, 10,
    5,  24, 16, 33, 1,  20, 14, 31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};

// The first position of the table whose pocket `matches` accepts, as
// list.index finds it; nothing when no pocket does.
template <typename Matches>
std::optional<int> wheel_position_where(Matches&& matches) {
    for (int position = 0; position < pocket_count; ++position) {
        if (matches(wheel_order[static_cast<std::size_t>(position)])) {
            return position;
        }
    }
    return std::nullopt;
}

// Position of a pocket in the wheel order table, if it is on the wheel.
inline std::optional<int> wheel_position(int pocket) noexcept {
    return wheel_position_where([pocket](int entry) { return entry == pocket; });
}

enum class Direction { next = 1, previous = -1 };

// The position one step from `position` in one direction, round the table.
constexpr int step_from(int position, Direction direction) noexcept {
    return (position + (direction == Direction::next ? 1 : pocket_count - 1)) % pocket_count;
}

// Walks the table from `start` (a position) in one direction while the pocket
// there is covered, and returns the first uncovered pocket. Callers keep at
// least one pocket uncovered, so the walk ends within a turn of the wheel.
template <typename IsCovered>
int first_uncovered(int start, Direction direction, IsCovered&& is_covered) {
    int position = start;
    for (int moves = 0; moves < pocket_count && is_covered(wheel_order[static_cast<std::size_t>(position)]); ++moves) {
        position = step_from(position, direction);
    }
    return wheel_order[static_cast<std::size_t>(position)];
}

}  // namespace velmora::core
