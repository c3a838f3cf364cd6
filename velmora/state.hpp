// What the strategy module keeps past one call that both plays share, for
// the life of the process: the module as first loaded, the names of the
// host's operations, the small ints and the entry points' parameters. Each
// play keeps its own beside it, in its folder (live/live_state.hpp,
// simulated/simulated_state.hpp). Everything else lives in the locals of
// one call.
#pragma once

#include <type_traits>

#include "host.hpp"
#include "signature.hpp"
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

// Made once, by the load, under the interpreter lock: interned names and
// small ints are immortal in this runtime, so tables made per call would
// only cost the lookups again.
struct Tables {
    Tables();

    const Names names{};
    const SmallInts small_ints;
    const EntryPointSignatures signatures{};
};

struct VelmoraState {
    // The module as first loaded: it loads once per process, in the main
    // interpreter only, and a second import hands it back.
    python::SingleLoad loaded;
    python::LoadTables<Tables> tables;
};

// Nothing to tear down when the process ends, while the runtime may still
// run: what the state holds, it holds for good.
static_assert(std::is_trivially_destructible_v<VelmoraState>);

// The state of this process. Its creation calls nothing of the runtime, so
// the create slot may reach it before anything can fail.
inline VelmoraState& state() noexcept {
    static VelmoraState held;
    return held;
}

// Makes the tables, at load, where a failure fails the import.
inline void make_tables() { state().tables.make(); }

// The tables, once the load has made them.
inline const Tables& tables() noexcept { return state().tables.get(); }

}  // namespace velmora
