// The stake schedule: how a bet grows through the losses of one cycle.
//
// A cycle opens with three pockets and R(3 x base unit). Losses add three
// pockets at a time; from 12 pockets on the stake per pocket doubles. A
// simulated game stops adding pockets at 15, live play at 18; from there
// every loss only doubles the bet.
#pragma once

#include "amount.hpp"

namespace velmora::core {

struct Stake {
    int number_straights = 3;
    Amount bet_amount;
};

// The most pockets a cycle covers.
inline constexpr int simulated_most_pockets = 15;
inline constexpr int live_most_pockets = 18;

// R(3 x base unit): the bet that opens every cycle.
Amount opening_bet(Amount base_unit);

// The opening stake of a cycle: three pockets and the opening bet.
Stake opening_stake(Amount base_unit);

// R(bet_amount / number_straights).
Amount stake_per_pocket(const Stake& stake);

// What a winning spin returns: 36 x the stake per pocket.
Amount payout(const Stake& stake);

// The next stake after a loss, in a cycle that covers at most
// `most_pockets` (simulated_most_pockets or live_most_pockets).
// `opening_bet` is R(3 x base unit), made once per game.
Stake after_loss(const Stake& stake, Amount base_unit, Amount opening_bet, int most_pockets);

}  // namespace velmora::core
