// The play state of one live play, shared by set-up, placement, settlement
// and report.
#pragma once

#include "amount.hpp"
#include "host.hpp"
#include "live/live_state.hpp"
#include "live/play.hpp"
#include "stake_schedule.hpp"

namespace velmora {

struct PlayState {
    // Set-up from the rounding of the amounts to the initial play state.
    PlayState(const Host& bound_host, const LiveArguments& passed);

    // Corvanto.<operation>(casino, table, args...)
    template <typename... Args>
    // NOLINTNEXTLINE(modernize-use-nodiscard): what most host operations give is ignored.
    python::OwnedRef at_table(const Name& operation, const Args&... args) const {
        return host.corvanto(operation, arguments.casino, arguments.table, args...);
    }

    // list(Corvanto.wheel_sections(pocket, 3))
    [[nodiscard]] python::OwnedRef section_of(python::BorrowedRef pocket) const;

    // `casino == "Stake_us"`, asked where the pause depends on it.
    [[nodiscard]] bool on_stake_us() const;
    // The pause after a repeat and between two doublings.
    [[nodiscard]] double repeat_pause() const { return on_stake_us() ? 0.5 : 0.2; }

    // `liveStats`, tested wherever the chart may be drawn.
    [[nodiscard]] bool chart_shown() const { return python::truth(arguments.liveStats); }
    // update_graph("Velmora", spin_list, balance_list, total_bet), then keep_alive().
    void draw_chart(python::BorrowedRef spin_list, python::BorrowedRef balance_list,
                    python::BorrowedRef total_bet) const;
    // Appends spin - 1 and balance to the series and draws them when the chart is shown.
    void record_chart_point(core::Amount total_bet);

    [[nodiscard]] core::Amount stake_per_pocket() const { return core::stake_per_pocket(stake); }

    const Host& host;
    const LiveArguments& arguments;

    // Set up in this order: the rounded amounts, the table's limit, then
    // the opening stake from base_unit.
    core::Amount initial_balance;
    core::Amount balance;
    core::Amount max_loss;
    core::Amount goal;
    python::OwnedRef max_straight_up;
    core::Amount base_unit;
    core::Stake opening_stake;  // three pockets and R(3 x base_unit)
    core::Stake stake;          // number_straights and bet_amount
    long spin = 1;

    bool first_round = true;
    bool intersection = false;
    // `repeat`, and `double`, which always holds the same value: a repeat
    // is always doubled.
    bool repeat = false;
    bool add_results1 = true;

    // Python lists, so that membership is the runtime's `in` on the host's
    // own pocket objects, and the chart and the host get the lists themselves.
    python::OwnedRef spins;
    python::OwnedRef balances;
    python::OwnedRef winning_numbers;
    python::OwnedRef results;
    python::OwnedRef results1;

    python::OwnedRef live_graph;        // None unless the chart is shown
    python::OwnedRef unit_counts_dict;  // empty until the first combination placement
    python::OwnedRef base_unit_1;       // empty until a combination placement selects a chip
};

}  // namespace velmora
