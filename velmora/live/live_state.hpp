// What live play keeps past one call, for the life of the process: the
// texts it hands to the host.
#pragma once

#include <type_traits>

#include "host.hpp"
#include "single_load.hpp"

namespace velmora {

// The texts live play hands to the host, each made once per process.
struct LiveTexts {
    Name strategy_title{"Velmora"};
    Name stake_us{"Stake_us"};
    Name instant_roulette{"Instant Roulette"};
    Name live_tables_only{"This strategy works only on live tables. "};
    Name topmost{"-topmost"};
    Name chart_window_title{"Live Stats"};
    Name chart_icon{"assets/Corvanto_logo.ico"};
    Name date_pattern{"%d/%m/%Y"};
    Name from_addr_variable{"VELMORA_FROM_ADDR"};
    Name default_from_addr{VELMORA_DEFAULT_FROM_ADDR};
};

struct LiveState {
    // Made by the module's load, with the strategy's other tables (state.hpp).
    python::LoadTables<LiveTexts> texts;
};

// Nothing to tear down when the process ends: the texts are held for good.
static_assert(std::is_trivially_destructible_v<LiveState>);

// Live play's state in this process. Its creation calls nothing of the runtime.
inline LiveState& live_state() noexcept {
    static LiveState held;
    return held;
}

// Makes the texts, at load, where a failure fails the import.
inline void make_live_texts() { live_state().texts.make(); }

// The texts, once the load has made them.
inline const LiveTexts& live_texts() noexcept { return live_state().texts.get(); }

}  // namespace velmora
