// All that the strategy module keeps past one call, for the life of the
// process. Everything else lives in the locals of one call.
#pragma once

#include <optional>
#include <type_traits>

#include "host.hpp"
#include "live/play_state.hpp"
#include "signature.hpp"
#include "simulated/draw_guard.hpp"
#include "single_load.hpp"

namespace velmora {

// The parameters of the four entry points, in order, as the binder takes them.
struct EntryPointSignatures {
    python::Signature<11> strategy{"Velmora_Strategy", "casino", "table", "currency", "base_unit",
                                   "initial_balance", "goal", "max_loss", "number", "to_addr", "version",
                                   "liveStats"};
    python::Signature<4> simulator{"Velmora_Simulator", "base_unit", "initial_balance", "goal", "max_loss"};
    python::Signature<4> percentage{"Velmora_Percentage", "base_unit", "initial_balance", "goal", "max_loss"};
    python::Signature<6> optimal_base_unit{"Velmora_Optimal_Base_Unit", "casino", "table", "currency",
                                           "initial_balance", "goal", "max_loss"};
};

// Made once, at the first use (the load), under the interpreter lock:
// interned names and small ints are immortal in this runtime, so tables
// made per call would only cost the lookups again.
struct Tables {
    Tables();

    const Names names{};
    const SmallInts small_ints;
    const LiveTexts live_texts{};
    const EntryPointSignatures signatures{};
};

struct VelmoraState {
    // The module as first loaded: it loads once per process, in the main
    // interpreter only, and a second import hands it back.
    python::SingleLoad loaded;
    // The draw's guard: what the load took from the runtime and what its
    // watchers have heard, which the runtime may tell them until it ends.
    DrawGuard draw_guard;
    // The lookup of Percentages.spin_wheel that simulated games keep while
    // its module's namespace is unchanged (simulated/watched_lookup.hpp).
    WatchedLookup spin_wheel_lookup;
    // Empty until the first use; a use after a failed one makes them again.
    std::optional<const Tables> tables;
    // The switch point of simulated games (simulator.cpp): made at the
    // first game, since a game may start at any time, and never released,
    // like the names.
    PyObject* switch_point = nullptr;
};

// Nothing to tear down when the process ends, while the runtime may still
// call the guard's watchers: the references it holds are never released.
static_assert(std::is_trivially_destructible_v<VelmoraState>);

// The state of this process. Its creation calls nothing of the runtime.
inline VelmoraState& state() noexcept {
    static VelmoraState held;
    return held;
}

// The tables, made at their first use.
inline const Tables& tables() {
    std::optional<const Tables>& made = state().tables;
    if (!made) {
        made.emplace();
    }
    return *made;
}

}  // namespace velmora
