// The stake schedule of a cycle, in simulated and in live play.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stake_schedule.hpp"

using velmora::core::Amount;
using velmora::core::Stake;

namespace {

struct Step {
    int number_straights;
    double bet_amount;
};

// Plays `count` losses in a row and records the opening stake plus the stake after each loss, so
// count 6 gives 7 steps. The opening bet is worked out once and handed unchanged to every
// `after_loss`, together with the pocket cap that tells simulated from live play.
std::vector<Step> losses(Amount base_unit, int count, int most_pockets) {
    std::vector<Step> steps;
    const Amount opening = velmora::core::opening_bet(base_unit);
    Stake stake = velmora::core::opening_stake(base_unit);
    // The stake after the last recorded step is also computed and then dropped, so an error raised
    // there would still fail the test.
    for (int i = 0; i <= count; ++i) {
        steps.push_back({stake.number_straights, stake.bet_amount.to_double()});
        stake = velmora::core::after_loss(stake, base_unit, opening, most_pockets);
    }
    return steps;
}

// Amounts are compared with exact double equality, so 0.8999999999999999 and 0.9 count as
// different. The size check must be an ASSERT: it leaves this helper before the loop can index
// past a shorter `actual`.
void expect_steps(const std::vector<Step>& actual, const std::vector<Step>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].number_straights, expected[i].number_straights) << "step " << i;
        EXPECT_EQ(actual[i].bet_amount, expected[i].bet_amount) << "step " << i;
    }
}

}  // namespace

TEST(SimulatedSchedule, GrowsToFifteenPocketsThenDoubles) {
    // The bet per pocket stays at 1 up to 12 pockets. The fifth step adds 3 and doubles, (12 + 3)
    // x 2 = 30, or 2 per pocket; from there the pockets stay at 15 and only the bet doubles.
    expect_steps(losses(Amount::integer(1), 6, velmora::core::simulated_most_pockets),
                 {{3, 3}, {6, 6}, {9, 9}, {12, 12}, {15, 30}, {15, 60}, {15, 120}});
}

TEST(SimulatedSchedule, RoundsOnlyTheAddedUnits) {
    // 0.6 + 0.3 is 0.8999999999999999 and is kept so.
    expect_steps(losses(Amount::real(0.1), 5, velmora::core::simulated_most_pockets),
                 {{3, 0.3}, {6, 0.6}, {9, 0.8999999999999999}, {12, 1.2}, {15, 3.0}, {15, 6.0}});
}

TEST(LiveSchedule, GrowsToEighteenPocketsThenDoubles) {
    // Live play differs from the sixth step on: three more pockets at 2 each make 36, doubled to
    // 72, which is 4 per pocket on 18 pockets.
    expect_steps(losses(Amount::integer(1), 7, velmora::core::live_most_pockets),
                 {{3, 3}, {6, 6}, {9, 9}, {12, 12}, {15, 30}, {18, 72}, {18, 144}, {18, 288}});
    expect_steps(losses(Amount::real(0.1), 5, velmora::core::live_most_pockets),
                 {{3, 0.3}, {6, 0.6}, {9, 0.8999999999999999}, {12, 1.2}, {15, 3.0}, {18, 7.2}});
}

TEST(Stake, KeepsIntBetsAndPaysOnRoundedStake) {
    const Stake opening = velmora::core::opening_stake(Amount::integer(1));
    EXPECT_TRUE(opening.bet_amount.is_integer());
    // A win at 9 pockets of 0.8999999999999999 pays 36 x 0.1.
    const Stake nine{9, Amount::real(0.8999999999999999)};
    EXPECT_EQ(velmora::core::stake_per_pocket(nine).to_double(), 0.1);
    EXPECT_EQ(velmora::core::payout(nine).to_double(), 36 * 0.1);
    // The payout goes through a true division, so it is a real even when the bet is an integer and
    // divides evenly, as 3 / 3 does here.
    EXPECT_FALSE(velmora::core::payout(opening).is_integer());
}

TEST(Doublings, ReachEveryPowerOfTwoAndNothingElse) {
    struct Case {
        Amount chips_per_pocket;
        int doublings;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Both number kinds must give the same count, 4 = 2**2 giving 2. Zero is the answer for
    // everything else: 1 and 0.5, although they are powers of two, near misses such as 7.99,
    // negatives, nan and inf.
    const Case cases[] = {
        {Amount::integer(2), 1},     {Amount::real(2.0), 1},   {Amount::integer(4), 2},
        {Amount::integer(8), 3},     {Amount::real(16.0), 4},  {Amount::integer(1024), 10},
        {Amount::integer(1), 0},     {Amount::real(0.5), 0},   {Amount::integer(0), 0},
        {Amount::integer(-4), 0},    {Amount::integer(3), 0},  {Amount::integer(6), 0},
        {Amount::real(2.01), 0},     {Amount::real(7.99), 0},  {Amount::real(std::nan("")), 0},
        {Amount::real(inf), 0},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(velmora::core::doublings_to(one.chips_per_pocket), one.doublings) << one.chips_per_pocket.to_double();
    }
}

TEST(EndlessGame, ZeroBetsAreToldApartBySchedule) {
    struct Case {
        Amount base_unit;
        bool simulated_zero;
        bool live_zero;
    };
    const Case cases[] = {
        {Amount::integer(0), true, true},
        {Amount::real(0.0), true, true},
        {Amount::real(0.0001), true, true},   // 0.0003 and 0.0006 both round to 0
        {Amount::real(0.001), true, false},   // 0.003 rounds to 0, 0.006 to 0.01
        {Amount::real(0.002), false, false},  // 0.006 rounds to 0.01
        {Amount::integer(1), false, false},
        {Amount::real(-0.001), true, false},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.base_unit.to_double());
        // For -0.001 the opening bet rounds to -0.0, which compares equal to 0, while -0.006
        // rounds to -0.01 and so counts as a bet in live play.
        EXPECT_EQ(velmora::core::simulated_bets_stay_zero(one.base_unit), one.simulated_zero);
        EXPECT_EQ(velmora::core::live_bets_stay_zero(one.base_unit), one.live_zero);
    }
    // The reason they differ: from an opening bet of 0, only live play's bet grows.
    const std::vector<Step> simulated = losses(Amount::real(0.001), 6, velmora::core::simulated_most_pockets);
    const std::vector<Step> live = losses(Amount::real(0.001), 6, velmora::core::live_most_pockets);
    EXPECT_EQ(simulated.back().bet_amount, 0.0);
    EXPECT_GT(live.back().bet_amount, 0.0);
}

TEST(EndlessGame, SmallestBaseUnitWithBetIsTheThreshold) {
    for (const int multiple : {3, 6}) {
        SCOPED_TRACE(multiple);
        // The threshold is pinned to a single double: it yields a bet, and its next neighbour
        // towards 0 does not. It lies near 0.00167 for multiple 3 and near 0.00083 for 6, which is
        // why 0.001 above separates the two schedules.
        const double smallest = velmora::core::smallest_base_unit_with_bet(multiple);
        EXPECT_NE(velmora::core::round2(multiple * smallest), 0.0);
        EXPECT_EQ(velmora::core::round2(multiple * std::nextafter(smallest, 0.0)), 0.0);
    }
    EXPECT_FALSE(velmora::core::simulated_bets_stay_zero(
        Amount::real(velmora::core::smallest_base_unit_with_bet(3))));
    EXPECT_FALSE(velmora::core::live_bets_stay_zero(Amount::real(velmora::core::smallest_base_unit_with_bet(6))));
    EXPECT_TRUE(velmora::core::live_bets_stay_zero(
        Amount::real(std::nextafter(velmora::core::smallest_base_unit_with_bet(6), 0.0))));
}
