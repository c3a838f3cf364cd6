// Live play of the strategy on the host's table, from set-up to report.
#pragma once

#include "host.hpp"

namespace velmora {

// The arguments of Velmora_Strategy as the host passed them, each held for
// the whole play: the caller's own references may go while host code runs.
struct LiveArguments {
    python::OwnedRef casino;
    python::OwnedRef table;
    python::OwnedRef currency;
    python::OwnedRef base_unit;
    python::OwnedRef initial_balance;
    python::OwnedRef goal;
    python::OwnedRef max_loss;
    python::OwnedRef number;
    python::OwnedRef to_addr;
    python::OwnedRef version;
    python::OwnedRef liveStats;
};

// Plays until the goal, the loss limit or the table limit stops the play,
// reports to the host and returns None.
python::OwnedRef play_live(const Host& host, const LiveArguments& arguments);

}  // namespace velmora
