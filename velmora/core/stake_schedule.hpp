// The stake schedule: how a bet grows through the losses of one cycle.
//
// A cycle opens with three pockets and R(3 x base unit). Losses add three
// pockets at a time; from 12 pockets on the stake per pocket doubles. A
// simulated game stops adding pockets at 15, live play at 18; from there
// every loss only doubles the bet.
#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "amount.hpp"

namespace velmora::core {

struct Stake {
    int number_straights = 3;
    Amount bet_amount;
};

// The most pockets a cycle covers.
inline constexpr int simulated_most_pockets = 15;
inline constexpr int live_most_pockets = 18;

// A simulated game runs these once or twice a spin: they are inline.

// R(3 x base unit): the bet that opens every cycle.
inline Amount opening_bet(Amount base_unit) { return round2(Amount::integer(3) * base_unit); }

// The opening stake of a cycle: three pockets and the opening bet.
inline Stake opening_stake(Amount base_unit) { return {3, opening_bet(base_unit)}; }

// R(bet_amount / number_straights).
inline Amount stake_per_pocket(const Stake& stake) {
    return round2(stake.bet_amount / Amount::integer(stake.number_straights));
}

// What a winning spin returns: 36 x the stake per pocket.
inline Amount payout(const Stake& stake) { return Amount::integer(36) * stake_per_pocket(stake); }

// The next stake after a loss, in a cycle that covers at most
// `most_pockets` (simulated_most_pockets or live_most_pockets).
// `opening_bet` is R(3 x base unit), made once per game. Only the added
// units are rounded, not the sum: 0.6 + 0.3 stays 0.8999999999999999, as
// the host's arithmetic has it.
inline Stake after_loss(const Stake& stake, Amount base_unit, Amount opening_bet, int most_pockets) {
    const auto doubled = [](Amount bet) { return round2(Amount::integer(2) * bet); };
    if (stake.number_straights < 12) {
        return {stake.number_straights + 3, stake.bet_amount + opening_bet};
    }
    if (stake.number_straights == 12) {
        return {15, doubled(stake.bet_amount + opening_bet)};
    }
    if (stake.number_straights < most_pockets) {
        return {stake.number_straights + 3, doubled(stake.bet_amount + round2(Amount::integer(6) * base_unit))};
    }
    return {stake.number_straights, doubled(stake.bet_amount)};
}

// The clicks of the table's double button that take a stake of one chip
// per pocket to `chips_per_pocket` chips: m for 2**m (2 -> 1, 4 -> 2,
// 8 -> 3, ...), and none for any other count, which doubling cannot reach.
inline int doublings_to(Amount chips_per_pocket) noexcept {
    const double chips = chips_per_pocket.to_double();
    if (!(chips >= 2.0)) {
        return 0;
    }
    int exponent = 0;  // inf has no mantissa of 0.5
    return std::frexp(chips, &exponent) == 0.5 ? exponent - 1 : 0;
}

// --- Games that could never end ---------------------------------------------
//
// A game whose every bet is 0 moves no balance, so no spin could end it.
// The two kinds of play reach that at different base units, by design of
// their schedules: both add the opening bet up to 15 pockets, but only live
// play goes on to 18 pockets, adding R(6 x base unit) on the way, so its bet
// can grow from an opening bet of 0. Each is asked once per game: the bet
// of a cycle is 0 only when its opening bet is.

// A simulated game: its bet only ever adds or doubles the opening bet.
inline bool simulated_bets_stay_zero(Amount base_unit) { return opening_bet(base_unit) == Amount::integer(0); }

// Live play: the opening bet and R(6 x base unit) are both 0.
inline bool live_bets_stay_zero(Amount base_unit) {
    return simulated_bets_stay_zero(base_unit) && round2(Amount::integer(6) * base_unit) == Amount::integer(0);
}

// The smallest positive base unit whose R(multiple x base unit) is not 0:
// with 3 the smallest that plays a simulated game, with 6 the smallest that
// plays live. R(x) grows with x, so the first double past the threshold is
// found by stepping from a close guess.
inline double smallest_base_unit_with_bet(int multiple) {
    const auto bet_of = [multiple](double base_unit) { return round2(multiple * base_unit); };
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double base_unit = 0.005 / multiple;
    while (bet_of(base_unit) == 0.0) {
        base_unit = std::nextafter(base_unit, infinity);
    }
    while (bet_of(std::nextafter(base_unit, 0.0)) != 0.0) {
        base_unit = std::nextafter(base_unit, 0.0);
    }
    return base_unit;
}

// Which schedule a game plays by.
enum class Play { simulated, live };

// The smallest base unit that plays a game of `play`.
inline double smallest_base_unit_that_plays(Play play) { return smallest_base_unit_with_bet(play == Play::live ? 6 : 3); }

// The refusal of a game whose every bet is 0 (a value error), in one wording
// for every entry point: the entry point, the base unit, why the bets stay
// 0, and the smallest base unit that plays. `shown` and `smallest_shown` are
// the base unit and smallest_base_unit_that_plays(play) as the runtime
// writes them.
Error zero_bets_refusal(const char* entry_point, Play play, const std::string& shown,
                        const std::string& smallest_shown);

// An infinite goal and an infinite loss limit: no balance reaches the one
// or falls below the other, so only a float overflow could end the game.
inline bool without_bounds(Amount target, Amount loss_floor) noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return target.to_double() == infinity && loss_floor.to_double() == -infinity;
}

}  // namespace velmora::core
