// The play state of one live play, its set-up, and what set-up, placement,
// settlement and report ask of it.
#include "live/play_state.hpp"

#include "python_amount.hpp"

namespace velmora {

using core::Amount;
using python::call_method;
using python::OwnedRef;

namespace {

// Holds what a live play starts from and what its later steps ask of it. Construction turns the
// host's Python amounts into core amounts and asks the table for its limit; afterwards the methods
// go back to the host for wheel sections and chart drawing.
constexpr const char* entry_point = "Velmora_Strategy";

Amount rounded_amount(python::BorrowedRef value, const char* parameter) {
    return core::round2(to_amount(value, entry_point, parameter));
}

}  // namespace

// Members are initialised in the header's declaration order, so host and arguments are bound
// before at_table needs them. Both are references and must outlive the state. base_unit is kept
// unrounded, unlike the other amounts.
PlayState::PlayState(const Host& bound_host, const LiveArguments& passed)
    : host(bound_host),
      arguments(passed),
      initial_balance(rounded_amount(passed.initial_balance, "initial_balance")),
      balance(initial_balance),
      max_loss(rounded_amount(passed.max_loss, "max_loss")),
      goal(rounded_amount(passed.goal, "goal")),
      max_straight_up([this] {
          OwnedRef max_bets = at_table(names().max_bets);
          return python::item_at(max_bets, 0);
      }()),
      base_unit(to_amount(passed.base_unit, entry_point, "base_unit")),
      opening_stake(core::opening_stake(base_unit)),
      stake(opening_stake),
      spins(python::new_list()),
      balances(python::new_list()),
      winning_numbers(python::new_list()),
      results(python::new_list()),
      results1(python::new_list()),
      live_graph(python::none()) {}

OwnedRef PlayState::section_of(python::BorrowedRef pocket) const {
    OwnedRef three = python::integer(3);
    OwnedRef section = host.corvanto(names().wheel_sections, pocket, three);
    // Gives the play a list of its own, so appending pockets to it leaves the host's list
    // unchanged.
    return python::list_copy(section);
}

bool PlayState::on_stake_us() const { return python::compare(arguments.casino, live_texts().stake_us.get(), Py_EQ); }

// live_graph is None until open_chart sets it, so call this only when chart_shown() holds.
void PlayState::draw_chart(python::BorrowedRef spin_list, python::BorrowedRef balance_list,
                           python::BorrowedRef total_bet) const {
    call_method(live_graph, names().update_graph, live_texts().strategy_title, spin_list, balance_list,
                total_bet);
    call_method(live_graph, names().keep_alive);
}

void PlayState::record_chart_point(Amount total_bet) {
    // Counts settled spins: spin starts at 1, so the first bet records 0, and the bet after one
    // settled spin records 1.
    OwnedRef spin_number = python::integer(spin - 1);
    OwnedRef current_balance = to_python(balance);
    python::append(spins, spin_number);
    python::append(balances, current_balance);
    // The series grow even with the chart hidden, because the report uses them too.
    if (chart_shown()) {
        OwnedRef total = to_python(total_bet);
        draw_chart(spins, balances, total);
    }
}

}  // namespace velmora
