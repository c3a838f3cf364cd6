// The report at the end of a live play.
#pragma once

#include "live/play_state.hpp"

namespace velmora {

// The end of the play: the last chart point, the outcome, and the series,
// the record and the mail handed to the host. `start` is the wall clock at
// set-up.
void report(PlayState& state, python::BorrowedRef start);

}  // namespace velmora
