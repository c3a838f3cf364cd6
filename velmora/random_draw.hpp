// The draw of three added pockets from the runtime's shared generator.
#pragma once

#include <array>
#include <cstdint>

#include "host.hpp"

namespace velmora {

// Covered pockets as a set of bits: bit p is pocket p.
using PocketSet = std::uint64_t;

// Whether pocket 0-36 is in the set.
constexpr bool in_set(PocketSet set, long pocket) noexcept { return ((set >> pocket) & 1U) != 0; }

// Three distinct uncovered pockets, drawn as random.sample(candidates, 3)
// draws them, where candidates lists the pockets 0-36 missing from
// `covered` in ascending order; in the order drawn.
std::array<int, 3> draw_three(const GameHost& host, PocketSet covered);

// Prepares the draw while the module loads.
void prepare_random_draw();

}  // namespace velmora
