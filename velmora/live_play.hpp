// Live play of the strategy on the host's table, from set-up to report.
#pragma once

#include "host.hpp"

namespace velmora {

// The arguments of Velmora_Strategy as the host passed them.
struct LiveArguments {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* goal;
    PyObject* max_loss;
    PyObject* number;
    PyObject* to_addr;
    PyObject* version;
    PyObject* liveStats;
};

// Plays until the goal, the loss limit or the table limit stops the play,
// reports to the host and returns None.
python::OwnedRef play_live(const Host& host, const LiveArguments& arguments);

}  // namespace velmora
