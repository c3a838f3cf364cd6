// Simulated play: one game of the progression, the success estimate over
// 10000 games, and the search for the best base unit.
#pragma once

#include "amount.hpp"
#include "host.hpp"

namespace velmora {

struct GameSettings {
    core::Amount base_unit;
    core::Amount initial_balance;
    core::Amount goal;
    core::Amount max_loss;
    const char* entry_point = nullptr;  // named in the refusals of a game
};

// The amounts of a base-unit search, as the host passed them (compared with
// each candidate by the runtime's own `<=`, and held for the whole search)
// and as amounts.
struct SearchSettings {
    python::OwnedRef initial_balance;
    python::OwnedRef goal;
    python::OwnedRef max_loss;
    core::Amount initial_balance_amount;
    core::Amount goal_amount;
    core::Amount max_loss_amount;
};

// Number of games behind one success estimate.
inline constexpr int repetition = 10000;

// The pauses of one call's games for signals and other threads: every few
// spins, the interpreter's own look at its pending work.
class SpinPauses {
public:
    SpinPauses();

    // Called before each spin of a game.
    void before_spin();

private:
    static constexpr unsigned spins_per_pause = 64;
    python::BorrowedRef m_switch_point;  // kept in the state of the process
    unsigned m_spins_since_pause = 0;
};

// One game against Percentages.spin_wheel(); true when it reached the goal.
bool play_game(const GameHost& host, const GameSettings& settings, SpinPauses& pauses);

// Percentage of `repetition` games that reach the goal.
double success_percentage(const GameHost& host, const GameSettings& settings);

// Of the candidates that get_base_units() gave, the one whose games reach
// the goal most often, as the pair (base unit, percentage).
python::OwnedRef optimal_base_unit(const GameHost& host, python::BorrowedRef base_units,
                                   const SearchSettings& settings);

}  // namespace velmora
