// The draw of three added pockets from the runtime's shared generator.
#pragma once

#include <array>

#include "host.hpp"
#include "pocket_bits.hpp"

namespace velmora {

using core::in_set;
using core::PocketSet;

// Three distinct uncovered pockets, drawn as random.sample(candidates, 3)
// draws them, where candidates lists the pockets 0-36 missing from
// `covered` in ascending order; in the order drawn.
std::array<int, 3> draw_three(const GameHost& host, PocketSet covered);

// Prepares the draw while the module loads.
void prepare_random_draw();

}  // namespace velmora
