// The report at the end of a live play: the outcome label, the saved series
// and record, the results mail and its sender, and the chart's last run.
#include "live/report.hpp"
#include "python_amount.hpp"

namespace velmora {

using core::Amount;
using python::call_method;
using python::OwnedRef;

namespace {

// Applies the stop conditions of play_goes_on in a fixed order, so the first match names the
// outcome: a balance at the goal is a win even if the next stake would also break a limit.
const char* outcome_label(const PlayState& state) {
    if (state.balance >= state.initial_balance + state.goal) {
        return "Won";
    }
    // With 100 at the start, a max_loss of 50 and a next bet of 30, the floor is 80, so 79 is a
    // loss although 29 could still be lost. An unchanged balance is never labelled a loss.
    if (state.balance < (state.initial_balance - state.max_loss) + core::round2(state.stake.bet_amount) &&
        state.balance != state.initial_balance) {
        return "Lost";
    }
    OwnedRef stake = to_python(state.stake_per_pocket());
    if (python::compare(stake, state.max_straight_up, Py_GT)) {
        return "Table Limit";
    }
    // Reached, for example, when 100 is unchanged, max_loss is 5 and the bet is 6: the floor of
    // 101 stops the play although nothing was lost.
    return "Tied";
}

// Corvanto.format_time(int(end - start))
OwnedRef total_time(const PlayState& state, python::BorrowedRef start) {
    // start was read before the wait for the notice light, so that wait counts too. The conversion
    // to int drops the fraction: 90.7 becomes 90.
    OwnedRef end = state.host.wall_clock();
    OwnedRef elapsed = python::require(PyNumber_Subtract(end.get(), start.get()));
    OwnedRef whole_seconds = python::require(PyNumber_Long(elapsed.get()));
    return state.host.corvanto(names().format_time, whole_seconds);
}

// datetime.date.today().strftime("%d/%m/%Y")
OwnedRef formatted_date(const Host& host) {
    OwnedRef date = python::require(PyObject_GetAttr(host.datetime(), names().date.get()));
    OwnedRef current_date = call_method(date, names().today);
    return call_method(current_date, names().strftime, live_texts().date_pattern);
}

// The sender address: VELMORA_FROM_ADDR in the runtime's os.environ when set,
// else the address the module was built with. Read at every play.
OwnedRef from_addr(const Host& host) {
    const LiveTexts& texts = live_texts();
    OwnedRef environment = python::require(PyObject_GetAttr(host.os(), names().environment.get()));
    // The default applies only when the variable is absent; one set to an empty string is used as
    // it is.
    return call_method(environment, names().get, texts.from_addr_variable, texts.default_from_addr);
}

}  // namespace

void report(PlayState& state, python::BorrowedRef start) {
    const LiveArguments& arguments = state.arguments;
    const LiveTexts& texts = live_texts();

    // Must precede the saves below, so that both series end with the final balance. The total is 0
    // because no new bet is being placed.
    state.record_chart_point(Amount::integer(0));
    OwnedRef outcome = python::text(outcome_label(state));
    OwnedRef time_taken = total_time(state, start);
    OwnedRef date_text = formatted_date(state.host);

    state.host.corvanto(names().save_balance, state.spins);
    state.host.corvanto(names().save_balance, state.balances);

    OwnedRef initial_balance = to_python(state.initial_balance);
    OwnedRef goal = to_python(state.goal);
    OwnedRef balance = to_python(state.balance);
    OwnedRef record = python::list_from({date_text, arguments.casino, texts.strategy_title.get(), arguments.base_unit,
                                         initial_balance, goal, balance, outcome, time_taken});
    state.host.corvanto(names().save_data, record);

    OwnedRef sender = from_addr(state.host);
    // These arguments are positional, and balance comes before goal here, while the saved record
    // has goal first.
    python::call_method_with_keyword(
        state.host.Corvanto(), names().send_email,
        {arguments.casino, arguments.table, arguments.to_addr, outcome, arguments.currency, arguments.base_unit,
         initial_balance, balance, goal, time_taken, texts.strategy_title.get()},
        names().from_addr, sender);

    // Comes after the saves and the mail, so they are done however long the chart runs.
    if (state.chart_shown()) {
        call_method(state.live_graph, names().run);
    }
}

}  // namespace velmora
