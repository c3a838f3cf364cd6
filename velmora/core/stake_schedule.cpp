// The stake schedule of a cycle.
#include "stake_schedule.hpp"

namespace velmora::core {

namespace {

Amount doubled(Amount bet) { return round2(Amount::integer(2) * bet); }

}  // namespace

Amount opening_bet(Amount base_unit) { return round2(Amount::integer(3) * base_unit); }

Stake opening_stake(Amount base_unit) { return {3, opening_bet(base_unit)}; }

Amount stake_per_pocket(const Stake& stake) {
    return round2(stake.bet_amount / Amount::integer(stake.number_straights));
}

Amount payout(const Stake& stake) { return Amount::integer(36) * stake_per_pocket(stake); }

// Only the added units are rounded, not the sum: 0.6 + 0.3 stays
// 0.8999999999999999, as the host's arithmetic has it.
Stake after_loss(const Stake& stake, Amount base_unit, Amount opening_bet, int most_pockets) {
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

}  // namespace velmora::core
