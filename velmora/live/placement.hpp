// The placement step of live play: one betting window's bet on the table.
#pragma once

#include "live/play_state.hpp"

namespace velmora {

// One betting window: the chart point, the bet on the table, the debit.
void place_bet(PlayState& state);

}  // namespace velmora
