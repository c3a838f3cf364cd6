// Settling a spin of live play.
#pragma once

#include "live/play_state.hpp"

namespace velmora {

// Reads the winning pocket of the spin just played and settles it.
void settle_spin(PlayState& state);

}  // namespace velmora
