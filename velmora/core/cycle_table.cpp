// The steps of a cycle, made by the schedule's own arithmetic.
#include "cycle_table.hpp"

#include <bit>
#include <cstdint>
#include <limits>

namespace velmora::core {

namespace {

bool same_stake(const Stake& a, const Stake& b) noexcept {
    return a.number_straights == b.number_straights && a.bet_amount.is_integer() == b.bet_amount.is_integer() &&
           std::bit_cast<std::uint64_t>(a.bet_amount.to_double()) ==
               std::bit_cast<std::uint64_t>(b.bet_amount.to_double());
}

}  // namespace

CycleTable::CycleTable(Amount base_unit, Amount loss_floor)
    : m_base_unit(base_unit), m_opening_bet(opening_bet(base_unit)), m_loss_floor(loss_floor) {
    // Most games end within a few losses in a row.
    m_steps.reserve(16);
    m_steps.push_back(make_step({3, m_opening_bet}));
}

CycleTable::Step CycleTable::make_step(const Stake& stake) const {
    Step step{stake, payout(stake)};
    step.loss_adds_pockets = stake.number_straights < simulated_most_pockets;
    try {
        step.threshold = (m_loss_floor + stake.bet_amount).to_double();
    } catch (const ResultOutOfRange&) {
        step.threshold = std::numeric_limits<double>::quiet_NaN();
        step.threshold_overflows = true;
    }
    return step;
}

std::size_t CycleTable::grow() {
    const std::size_t last = m_steps.size() - 1;
    if (m_last_repeats) {
        return last;
    }
    const Stake next = core::after_loss(m_steps[last].stake, m_base_unit, m_opening_bet, simulated_most_pockets);
    if (same_stake(next, m_steps[last].stake)) {
        m_last_repeats = true;
        return last;
    }
    m_steps.push_back(make_step(next));
    return last + 1;
}

void CycleTable::threshold_error(std::size_t losses) const {
    if (m_steps[losses].threshold_overflows) {
        static_cast<void>(m_loss_floor + m_steps[losses].stake.bet_amount);  // raises ResultOutOfRange
    }
}

}  // namespace velmora::core
