// The exact chance of a game against every spin sequence, played out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "exact_chance.hpp"
#include "stake_schedule.hpp"

using velmora::core::Amount;
using velmora::core::ExactChance;
using velmora::core::GameAmounts;
using velmora::core::Stake;

namespace {

constexpr auto no_pause = [] {};

ExactChance chance_of(const GameAmounts& game, std::size_t limit = velmora::core::exact_chance_state_limit) {
    return velmora::core::exact_chance(game, limit, no_pause);
}

struct Enumerated {
    double success = 0.0;
    double net = 0.0;  // expected final balance less the initial
    double spins = 0.0;
    std::size_t sequences = 0;
    double left_off = 0.0;  // the probability of the sequences too unlikely to follow
};

// Plays every sequence of wins and losses to its end, as the simulator plays
// one, each weighted by its probability on a fair wheel: a spin on n
// pockets wins with n/37. Where cycles can lose, a game can return to a
// balance it had: a sequence less likely than `unlikely` is left off there
// and its probability counted.
class Enumeration {
public:
    explicit Enumeration(const GameAmounts& game)
        : m_game(game),
          m_target(game.initial_balance + game.goal),
          m_loss_floor(game.initial_balance - game.max_loss),
          m_opening(velmora::core::opening_stake(game.base_unit)) {}

    Enumerated run() {
        play(m_game.initial_balance, m_opening, 1.0, 0);
        return m_result;
    }

private:
    void play(Amount balance, const Stake& stake, double probability, int spins) {
        if (probability < unlikely) {
            m_result.left_off += probability;
            return;
        }
        if (!(balance >= m_loss_floor + stake.bet_amount && balance < m_target)) {
            m_result.success += balance >= m_target ? probability : 0.0;
            m_result.net += probability * (balance - m_game.initial_balance).to_double();
            m_result.spins += probability * spins;
            ++m_result.sequences;
            if (m_result.sequences > 5'000'000) {
                throw std::runtime_error("too many sequences to enumerate");
            }
            return;
        }
        const double wins = stake.number_straights / 37.0;
        const Amount after_spin = balance - stake.bet_amount;
        play(after_spin + velmora::core::payout(stake), m_opening, probability * wins, spins + 1);
        play(after_spin,
             velmora::core::after_loss(stake, m_game.base_unit, m_opening.bet_amount,
                                       velmora::core::simulated_most_pockets),
             probability * (1.0 - wins), spins + 1);
    }

    static constexpr double unlikely = 1e-16;

    GameAmounts m_game;
    Amount m_target;
    Amount m_loss_floor;
    Stake m_opening;
    Enumerated m_result;
};

Amount real(double value) { return Amount::real(value); }
Amount integer(std::int64_t value) { return Amount::integer(value); }

}  // namespace

TEST(ExactChance, AgreesWithEverySequencePlayedOut) {
    const std::vector<GameAmounts> games = {
        {integer(1), integer(100), integer(20), integer(50)},   // one win ends it
        {integer(1), integer(100), integer(70), integer(60)},   // several cycles
        {real(0.1), integer(10), integer(4), integer(5)},       // sums that carry noise
        {real(0.5), real(30.25), real(40.5), real(25.0)},       // real amounts throughout
        {integer(2), integer(50), integer(150), integer(100)},  // losses into doubling
        // Stakes rounded down: a cycle of three losses and a win loses 0.04,
        // a win at once gains 0.32. Near 2**42 balances are 2**-10 apart, so
        // one such win and eight such cycles come back to the same balance.
        {real(0.013), real(0x1p42), real(0.35), real(0.45)},
    };
    for (const GameAmounts& game : games) {
        SCOPED_TRACE(testing::Message() << "base unit " << game.base_unit.to_double() << ", balance "
                                        << game.initial_balance.to_double() << ", goal " << game.goal.to_double()
                                        << ", loss limit " << game.max_loss.to_double());
        const Enumerated played = Enumeration(game).run();
        const ExactChance chance = chance_of(game);
        ASSERT_EQ(chance.answer, ExactChance::Answer::computed);
        EXPECT_GT(played.sequences, 2U);
        EXPECT_LT(played.left_off, 1e-10);
        // What the sequences left off could add, and the sums' own rounding.
        const double margin = 1e-12 + played.left_off;
        EXPECT_NEAR(chance.success, played.success, margin);
        const double balance_step = std::nextafter(game.initial_balance.to_double(), 0x1p60) -
                                    game.initial_balance.to_double();
        EXPECT_NEAR(chance.final_balance - game.initial_balance.to_double(), played.net,
                    margin * 100 + 4 * balance_step);
        EXPECT_NEAR(chance.spins, played.spins, margin * 1000);
        EXPECT_GT(chance.success, 0.0);
        EXPECT_LT(chance.success, 1.0);
    }
}

TEST(ExactChance, GameThatStopsBeforeItsFirstSpin) {
    struct Case {
        GameAmounts game;
        double success;
    };
    const std::vector<Case> cases = {
        {{integer(1), integer(100), integer(0), integer(50)}, 1.0},           // goal 0
        {{integer(1), integer(100), real(-5.5), integer(50)}, 1.0},           // goal below 0
        {{integer(1), integer(100), integer(20), integer(2)}, 0.0},           // loss limit below 3 units
        {{real(0.1), integer(100), integer(20), real(0.29)}, 0.0},            // below R(0.3)
        {{integer(0), integer(100), integer(0), integer(50)}, 1.0},           // no bet, no refusal
    };
    for (const Case& c : cases) {
        const ExactChance chance = chance_of(c.game);
        EXPECT_EQ(chance.answer, ExactChance::Answer::computed);
        EXPECT_EQ(chance.success, c.success);
        EXPECT_EQ(chance.final_balance, 100.0);
        EXPECT_EQ(chance.spins, 0.0);
        EXPECT_EQ(chance.states, 1U);
    }
}

TEST(ExactChance, NeverEndingGamesAreNotComputed) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(chance_of({real(0.001), integer(100), integer(20), integer(50)}).answer,
              ExactChance::Answer::bets_stay_zero);
    EXPECT_EQ(chance_of({integer(1), integer(100), real(infinity), real(infinity)}).answer,
              ExactChance::Answer::without_bounds);
}

TEST(ExactChance, StopsAtTheStateLimit) {
    // An infinite goal: every balance the game can climb to is a state.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const ExactChance unbounded =
        chance_of({real(0.01), integer(1000), real(infinity), integer(1000)});
    EXPECT_EQ(unbounded.answer, ExactChance::Answer::too_many_states);
    EXPECT_EQ(unbounded.states, velmora::core::exact_chance_state_limit);

    const GameAmounts main_game{integer(1), integer(100), integer(20), integer(50)};
    const std::size_t needed = chance_of(main_game).states;
    EXPECT_EQ(chance_of(main_game, needed).answer, ExactChance::Answer::computed);
    const ExactChance over = chance_of(main_game, needed - 1);
    EXPECT_EQ(over.answer, ExactChance::Answer::too_many_states);
    EXPECT_EQ(over.states, needed - 1);
}

TEST(ExactChance, AThrowingPauseStopsTheComputation) {
    int pauses = 0;
    const auto interrupt = [&] {
        if (++pauses == 3) {
            throw std::runtime_error("interrupted");
        }
    };
    const GameAmounts game{real(0.01), integer(1000), integer(500), integer(1000)};
    EXPECT_THROW(velmora::core::exact_chance(game, velmora::core::exact_chance_state_limit, interrupt),
                 std::runtime_error);
    EXPECT_EQ(pauses, 3);
}

TEST(ExactChance, IntegerArithmeticFailsAsInTheGame) {
    // The target leaves the integer range before any spin.
    EXPECT_THROW(chance_of({integer(1), integer(Amount::integer_limit - 1), integer(20), integer(50)}),
                 velmora::core::ResultOutOfRange);
}
