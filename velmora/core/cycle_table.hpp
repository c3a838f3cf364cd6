// The stakes of a simulated cycle by the length of its loss streak, worked
// out once per estimate, so that a spin only looks them up.
//
// Every cycle of every game of an estimate runs the same schedule from the
// same opening stake, and its loss floor is the same: after k losses in a row
// the bet, the payout of a win and the least balance that may place the bet
// are always the same amounts. Each step is made by the schedule's own
// arithmetic (stake_schedule.hpp), at its first use, so its results, its
// kinds and the errors it raises are exactly those of the arithmetic per
// spin, raised at the same point of the game.
#pragma once

#include <array>
#include <cstddef>

#include "stake_schedule.hpp"

namespace velmora::core {

class CycleTable {
public:
    struct Step {
        Stake stake{3, Amount::real(0.0)};  // after this many losses in a row
        Amount payout = Amount::real(0.0);  // 36 x R(bet / pockets), what a win at this stake returns
        // loss floor + bet as a double, which the balance must reach to
        // place the bet; NaN when that sum leaves the amount range, so that
        // the test fails and the game ends in threshold_error().
        double threshold = 0.0;
        bool threshold_overflows = false;
        bool loss_adds_pockets = false;  // a loss at this stake covers three more pockets
    };

    // The steps held in the table. A longer streak needs a loss floor some
    // 2**58 bets below the balance; its steps past these are made one at a
    // time, each where its game reaches it, and not kept.
    static constexpr std::size_t kept_steps = 64;

    // The opening step, made now: R(3 x base unit), its payout and its
    // threshold, in that order. Errors of the opening bet are raised here;
    // that of the threshold is deferred to threshold_error().
    CycleTable(Amount base_unit, Amount loss_floor);

    // The step after `losses` losses in a row, which the game has reached.
    [[nodiscard]] const Step& at(std::size_t losses) const noexcept {
        return losses < kept_steps ? m_steps[losses] : m_far_step;
    }

    // The step after a loss at step `losses`, made at its first use: its
    // arithmetic raises here, where the game makes that loss.
    std::size_t after_loss(std::size_t losses) {
        const std::size_t next = losses + 1;
        if (next < m_made) {
            return next;
        }
        make_after(losses);
        return next;
    }

    // Raises the error of loss floor + bet at step `losses`, if that sum
    // left the amount range; the game that ends there ends with it.
    void threshold_error(std::size_t losses) const;

private:
    [[nodiscard]] Step make_step(const Stake& stake) const;
    void make_after(std::size_t losses);

    Amount m_base_unit;
    Amount m_opening_bet;
    Amount m_loss_floor;
    // Held in place, with nothing to release: a table is dropped with its
    // estimate however that ends, the thread's own end included.
    std::array<Step, kept_steps> m_steps{};
    std::size_t m_made = 0;
    Step m_far_step{};  // the step a game has reached past kept_steps
};

}  // namespace velmora::core
