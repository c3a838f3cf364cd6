// The stake schedule: how a bet grows through the losses of one cycle.
//
// A cycle opens with three pockets and R(3 x base unit). Losses add three
// pockets at a time; from 12 pockets on the stake per pocket doubles. The
// simulator stops adding pockets at 15, live play at 18.
#pragma once

#include "amount.hpp"

namespace velmora::core {

struct Stake {
    int number_straights = 3;
    Amount bet_amount;
};

// R(3 x base unit): the bet that opens every cycle.
Amount opening_bet(Amount base_unit);

// The opening stake of a cycle: three pockets and the opening bet.
Stake opening_stake(Amount base_unit);

// R(bet_amount / number_straights).
Amount stake_per_pocket(const Stake& stake);

// What a winning spin returns: 36 x the stake per pocket.
Amount payout(const Stake& stake);

// The simulated game's next stake after a loss. Below 15 pockets it covers
// three more; at 15 it only doubles.
Stake simulated_loss(const Stake& stake, Amount base_unit);

// Live play's next stake after a loss. Below 18 pockets it covers three
// more; at 18 the table's repeat is doubled.
Stake live_loss(const Stake& stake, Amount base_unit);

}  // namespace velmora::core
