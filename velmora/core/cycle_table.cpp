// The steps of a cycle, made by the schedule's own arithmetic.
#include "cycle_table.hpp"

#include <limits>

namespace velmora::core {

CycleTable::CycleTable(Amount base_unit, Amount loss_floor)
    : m_base_unit(base_unit), m_opening_bet(opening_bet(base_unit)), m_loss_floor(loss_floor), m_made(1) {
    // Runs after the initializers because `make_step` reads `m_loss_floor`.
    m_steps[0] = make_step({3, m_opening_bet});
}

CycleTable::Step CycleTable::make_step(const Stake& stake) const {
    Step step{stake, payout(stake)};
    step.loss_adds_pockets = stake.number_straights < simulated_most_pockets;
    // Only this sum is guarded; an error from `payout` above passes straight to the caller.
    try {
        step.threshold = (m_loss_floor + stake.bet_amount).to_double();
    } catch (const ResultOutOfRange&) {
        step.threshold = std::numeric_limits<double>::quiet_NaN();
        step.threshold_overflows = true;
    }
    return step;
}

void CycleTable::make_after(std::size_t losses) {
    // Built completely before anything is stored: past the table `at(losses)` is `m_far_step`
    // itself, and a raise here leaves the table unchanged.
    const Step step = make_step(
        core::after_loss(at(losses).stake, m_base_unit, m_opening_bet, simulated_most_pockets));
    if (losses + 1 < kept_steps) {
        m_steps[losses + 1] = step;
        // Steps are made in order, so `m_made` grows by one and stops at 64; later steps are
        // therefore remade on every visit.
        m_made = losses + 2;
    } else {
        m_far_step = step;
    }
}

void CycleTable::threshold_error(std::size_t losses) const {
    // Returns quietly when the sum was in range, as at an ordinary stop.
    if (at(losses).threshold_overflows) {
        static_cast<void>(m_loss_floor + at(losses).stake.bet_amount);  // raises ResultOutOfRange
    }
}

}  // namespace velmora::core
