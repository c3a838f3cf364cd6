// Live play on the host's table: the table check, set-up and the play loop.
#include "live/play.hpp"

#include "live/placement.hpp"
#include "live/play_state.hpp"
#include "live/report.hpp"
#include "live/settlement.hpp"
#include "python_amount.hpp"

namespace velmora {

using python::call_method;
using python::OwnedRef;
using python::truth;

namespace {

// The error box over a hidden top-most window, its parent, then the end of
// the process.
void refuse_table(const Host& host) {
    const LiveTexts& texts = live_texts();
    OwnedRef root = call_method(host.tkinter(), names().Tk);
    call_method(root, names().withdraw);
    call_method(root, names().attributes, texts.topmost, Py_True);
    OwnedRef messagebox = python::require(PyObject_GetAttr(host.tkinter(), names().messagebox.get()));
    python::call_method_with_keyword(messagebox, names().showerror,
                                     {texts.strategy_title.get(), texts.live_tables_only.get()}, names().parent, root);
    host.sleep(1);
    call_method(root, names().destroy);
    OwnedRef status = python::integer(0);
    call_method(host.os(), names().os_exit, status);
}

// While the host's notice light is on: mute the table once and speak the
// message twice, seven seconds apart, once; then wait for the light to go out.
void wait_out_notice(const PlayState& state) {
    bool mute_called = false;
    bool message_told = false;
    while (truth(state.at_table(names().is_light))) {
        // An is_light that runs no Python code would otherwise hold off
        // Ctrl+C for as long as the light stays on.
        python::check_signals();
        if (!mute_called) {
            state.at_table(names().mute);
            mute_called = true;
        }
        if (!message_told) {
            state.host.corvanto(names().speak_message);
            state.host.sleep(7);
            state.host.corvanto(names().speak_message);
            message_told = true;
        }
    }
}

// A click at the centre of the screen, then racetrack sections of 3 pockets.
void prepare_racetrack(const PlayState& state, python::BorrowedRef screen_width,
                       python::BorrowedRef screen_height) {
    if (!truth(state.at_table(names().can_I_bet))) {
        return;
    }
    state.host.sleep(0.01);
    OwnedRef two = python::integer(2);
    OwnedRef x = python::require(PyNumber_TrueDivide(screen_width.get(), two.get()));
    OwnedRef y = python::require(PyNumber_TrueDivide(screen_height.get(), two.get()));
    state.host.corvanto(names().click_at, x, y);
    OwnedRef three = python::integer(3);
    state.at_table(names().adjust_length_section, three);
}

void open_chart(PlayState& state) {
    const LiveTexts& texts = live_texts();
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.live_graph = call_method(state.host.Live_Graph(), names().LiveGraph, texts.chart_window_title,
                                   texts.strategy_title, texts.chart_icon, initial_balance);
    // The first point goes in lists of its own, not in the play's series.
    OwnedRef zero = python::integer(0);
    OwnedRef spin_list = python::list_of(zero);
    OwnedRef balance_list = python::list_of(initial_balance);
    state.draw_chart(spin_list, balance_list, zero);
}

bool within_table_limit(const PlayState& state) {
    OwnedRef stake = to_python(state.stake_per_pocket());
    return python::compare(stake, state.max_straight_up, Py_LE);
}

bool play_goes_on(const PlayState& state) {
    return state.balance >= (state.initial_balance - state.max_loss) + state.stake.bet_amount &&
           state.balance < state.initial_balance + state.goal && within_table_limit(state);
}

// With every bet 0, no spin can move the balance and the loop would poll the
// table forever.
void refuse_endless_play(const PlayState& state) {
    if (core::live_bets_stay_zero(state.base_unit)) {
        refuse_zero_bets("Velmora_Strategy", state.base_unit, core::Play::live);
    }
}

void play_loop(PlayState& state) {
    if (!play_goes_on(state)) {
        return;
    }
    // Asked once, at the first pass: no later pass changes the answer.
    refuse_endless_play(state);
    do {
        python::check_signals();
        if (truth(state.at_table(names().can_I_bet))) {
            place_bet(state);
        }
        if (truth(state.at_table(names().bet_time_closed)) && truth(state.at_table(names().can_I_bet))) {
            settle_spin(state);
        }
        state.host.sleep(1);
    } while (play_goes_on(state));
}

}  // namespace

OwnedRef play_live(const Host& host, const LiveArguments& arguments) {
    if (python::compare(arguments.table, live_texts().instant_roulette.get(), Py_EQ)) {
        refuse_table(host);
        return python::none();
    }
    OwnedRef start = host.wall_clock();
    OwnedRef screen = call_method(host.pyautogui(), names().size);
    const python::Pair screen_size = python::unpack_pair(screen);

    PlayState state(host, arguments);
    wait_out_notice(state);
    prepare_racetrack(state, screen_size.first, screen_size.second);
    if (state.chart_shown()) {
        open_chart(state);
    }
    play_loop(state);
    report(state, start);
    return python::none();
}

}  // namespace velmora
