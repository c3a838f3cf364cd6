// What simulated play keeps past one call, for the life of the process: the
// draw's guard, the kept lookup of spin_wheel, the names the guard reads, a
// game's outcomes and the switch point.
#pragma once

#include <type_traits>

#include "host.hpp"
#include "simulated/draw_guard.hpp"
#include "simulated/watched_lookup.hpp"
#include "single_load.hpp"

namespace velmora {

// The names that the draw's guard reads on the random module, its class and
// its functions' code.
struct GuardNames {
    Name Random{"Random"};
    Name randbelow{"_randbelow"};
    Name getrandbits{"getrandbits"};
    Name file{"__file__"};
    Name code{"__code__"};
    Name builtins{"__builtins__"};
    Name co_name{"co_name"};
    Name co_filename{"co_filename"};
    Name co_names{"co_names"};
    Name co_consts{"co_consts"};
    Name counts{"counts"};
    Name warn{"warn"};
};

// Made once, by the module's load, with the strategy's other tables
// (state.hpp).
struct SimulatedTables {
    const GuardNames guard_names{};
    // A game's outcomes, as Velmora_Simulator gives them.
    const Name yes{"yes"};
    const Name no{"no"};
};

struct SimulatedState {
    // The draw's guard: what the load took from the runtime and what its
    // watchers have heard, which the runtime may tell them until it ends.
    DrawGuard draw_guard;
    // The lookup of Percentages.spin_wheel that simulated games keep while
    // its module's namespace is unchanged (simulated/watched_lookup.hpp).
    WatchedLookup spin_wheel_lookup;
    python::LoadTables<SimulatedTables> tables;
    // The switch point of simulated games (simulator.cpp): made at the
    // first game, since a game may start at any time.
    python::ProcessRef switch_point;
};

// Nothing to tear down when the process ends, while the runtime may still
// call the guard's watchers: what the state holds, it holds for good.
static_assert(std::is_trivially_destructible_v<SimulatedState>);

// Simulated play's state in this process. Its creation calls nothing of the runtime.
inline SimulatedState& simulated_state() noexcept {
    static SimulatedState held;
    return held;
}

// Makes the tables, at load, where a failure fails the import.
inline void make_simulated_tables() { simulated_state().tables.make(); }

// The tables, once the load has made them.
inline const SimulatedTables& simulated_tables() noexcept { return simulated_state().tables.get(); }
inline const GuardNames& guard_names() noexcept { return simulated_tables().guard_names; }

}  // namespace velmora
