// The steps of a cycle, worked out once, against the schedule's arithmetic
// made spin by spin, at the edges of the schedule.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "cycle_table.hpp"

using velmora::core::Amount;
using velmora::core::CycleTable;
using velmora::core::ResultOutOfRange;
using velmora::core::Stake;

namespace {

// The same amount: the same kind and the same bits (-0.0 is not 0.0).
void expect_same(Amount actual, Amount expected, const char* what) {
    EXPECT_EQ(actual.is_integer(), expected.is_integer()) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.to_double()), std::bit_cast<std::uint64_t>(expected.to_double()))
        << what << ": " << actual.to_double() << " against " << expected.to_double();
}

// Walks `losses` losses in a row through the table and through the
// arithmetic a game made at every spin: the stake, the payout, loss floor +
// bet (or its error) and whether the loss adds pockets, step by step, and
// the same error where the arithmetic raised one. Gives how the walk ended.
enum class Ended { after_the_losses, at_the_threshold, at_the_bet };

Ended expect_table_matches(Amount base_unit, Amount loss_floor, int losses) {
    CycleTable table(base_unit, loss_floor);
    const Amount opening = velmora::core::opening_bet(base_unit);
    Stake stake = velmora::core::opening_stake(base_unit);
    std::size_t at = 0;
    for (int step = 0; step <= losses; ++step) {
        SCOPED_TRACE(step);
        const CycleTable::Step& made = table.at(at);
        EXPECT_EQ(made.stake.number_straights, stake.number_straights);
        expect_same(made.stake.bet_amount, stake.bet_amount, "bet");
        expect_same(made.payout, velmora::core::payout(stake), "payout");
        std::optional<Amount> threshold;
        try {
            threshold = loss_floor + stake.bet_amount;
        } catch (const ResultOutOfRange&) {
        }
        EXPECT_EQ(made.threshold_overflows, !threshold.has_value());
        if (threshold) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(made.threshold),
                      std::bit_cast<std::uint64_t>(threshold->to_double()));
            EXPECT_NO_THROW(table.threshold_error(at));
        } else {
            EXPECT_TRUE(std::isnan(made.threshold));
            EXPECT_THROW(table.threshold_error(at), ResultOutOfRange);
            return Ended::at_the_threshold;  // the game ends there, with that error
        }
        std::optional<Stake> next;
        try {
            next = velmora::core::after_loss(stake, base_unit, opening, velmora::core::simulated_most_pockets);
        } catch (const ResultOutOfRange&) {
        }
        if (!next) {
            EXPECT_THROW(table.after_loss(at), ResultOutOfRange);
            return Ended::at_the_bet;
        }
        EXPECT_EQ(made.loss_adds_pockets, next->number_straights > stake.number_straights);
        at = table.after_loss(at);
        stake = *next;
    }
    return Ended::after_the_losses;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t near_limit = Amount::integer_limit - 1;

}  // namespace

TEST(CycleTable, MatchesTheArithmeticThroughTheSchedule) {
    struct Row {
        const char* name;
        Amount base_unit;
        Amount loss_floor;
        int losses;
        Ended ended = Ended::after_the_losses;
    };
    const Row rows[] = {
        // Integers stay integers; the payout is a real.
        {"integer base unit", Amount::integer(1), Amount::integer(50), 12},
        // 0.6 + 0.3 stays 0.8999999999999999; R of the stake per pocket.
        {"noisy real sums", Amount::real(0.1), Amount::real(-20.0), 12},
        {"ties of the rounding", Amount::real(0.375), Amount::integer(0), 8},
        {"real floor, integer bets", Amount::integer(2), Amount::real(62.5), 8},
        {"negative base unit", Amount::integer(-1), Amount::integer(-10), 8},
        // Doublings until the bet is inf, which then repeats itself.
        {"real bets that reach inf", Amount::real(1e306), Amount::real(0.0), 12},
        {"an inf base unit", Amount::real(inf), Amount::real(-inf), 6},
        // An integer bet that leaves the amount range: the loss raises.
        {"integer bets that overflow", Amount::integer(1), Amount::integer(0), 60, Ended::at_the_bet},
        {"an opening bet at the limit", Amount::integer(near_limit / 3), Amount::integer(0), 4, Ended::at_the_bet},
        // loss floor + bet leaves the range first: the test before the spin raises.
        {"a threshold that overflows", Amount::integer(1), Amount::integer(near_limit - 100), 8,
         Ended::at_the_threshold},
        {"an opening threshold that overflows", Amount::integer(1), Amount::integer(near_limit), 2,
         Ended::at_the_threshold},
        {"a nan base unit", Amount::real(std::nan("")), Amount::real(0.0), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(expect_table_matches(row.base_unit, row.loss_floor, row.losses), row.ended);
    }
}

TEST(CycleTable, MakesTheStepsPastTheKeptOnesAsTheyAreReached) {
    // Real bets from 0.03 double to inf after some 1030 losses in a row,
    // far past the steps kept; a new streak reads the kept ones again.
    const Amount base_unit = Amount::real(0.01);
    const Amount floor = Amount::real(-std::numeric_limits<double>::max());
    EXPECT_EQ(expect_table_matches(base_unit, floor, 1100), Ended::after_the_losses);
    CycleTable table(base_unit, floor);
    std::size_t at = 0;
    for (int loss = 0; loss < 1100; ++loss) {
        at = table.after_loss(at);
    }
    EXPECT_EQ(table.at(at).stake.bet_amount.to_double(), inf);
    // A new streak, in a later game, finds the kept steps as they were made.
    CycleTable fresh(base_unit, floor);
    std::size_t again = 0;
    std::size_t fresh_at = 0;
    for (std::size_t loss = 0; loss <= CycleTable::kept_steps; ++loss) {
        SCOPED_TRACE(loss);
        expect_same(table.at(again).stake.bet_amount, fresh.at(fresh_at).stake.bet_amount, "bet");
        again = table.after_loss(again);
        fresh_at = fresh.after_loss(fresh_at);
    }
}

TEST(CycleTable, OpensWithTheErrorOfTheOpeningBet) {
    // R(3 x base unit) of an integer beyond a third of the range.
    EXPECT_THROW(CycleTable(Amount::integer(near_limit / 2), Amount::integer(0)), ResultOutOfRange);
}
