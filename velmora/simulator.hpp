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
};

// Number of games behind one success estimate.
inline constexpr int repetition = 10000;

// One game against Percentages.spin_wheel(); true when it reached the goal.
bool play_game(const Host& host, const GameSettings& settings);

// Percentage of `repetition` games that reach the goal. Prints nothing.
double success_percentage(const Host& host, const GameSettings& settings);

// The host's base unit for casino, table and currency whose games reach the
// goal most often, as the pair (base unit, percentage). Prints its progress
// line first.
python::OwnedRef optimal_base_unit(const Host& host, PyObject* casino, PyObject* table, PyObject* currency,
                                   PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

}  // namespace velmora
