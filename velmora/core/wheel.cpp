// Lookups in the wheel order table.
#include "wheel.hpp"

namespace velmora::core {

std::optional<int> wheel_position(int pocket) noexcept {
    for (int position = 0; position < pocket_count; ++position) {
        if (wheel_order[static_cast<std::size_t>(position)] == pocket) {
            return position;
        }
    }
    return std::nullopt;
}

}  // namespace velmora::core
