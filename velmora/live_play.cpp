// Live play on the host's table: the table check, set-up, the play loop and the report.
#include "live_play.hpp"

#include <iterator>

#include "live_state.hpp"
#include "python_amount.hpp"

namespace velmora {

using core::Amount;
using python::call_method;
using python::OwnedRef;
using python::require;
using python::truth;

namespace {

// Goes into to_amount beside the parameter name, so each amount converted during set-up is tied to
// the entry point the host called.
constexpr const char* entry_point = "Velmora_Strategy";

// The designated initialisers have to follow the declaration order of LiveTexts, so a new text
// goes in the same place in both. VELMORA_DEFAULT_FROM_ADDR is a macro that must be defined when
// this unit is compiled.
LiveTexts make_live_texts() {
    return LiveTexts{
        .strategy_title = python::intern("Velmora"),
        .stake_us = python::intern("Stake_us"),
        .instant_roulette = python::intern("Instant Roulette"),
        .live_tables_only = python::intern("This strategy works only on live tables. "),
        .topmost = python::intern("-topmost"),
        .chart_window_title = python::intern("Live Stats"),
        .chart_icon = python::intern("assets/Corvanto_logo.ico"),
        .date_pattern = python::intern("%d/%m/%Y"),
        .from_addr_variable = python::intern("VELMORA_FROM_ADDR"),
        .default_from_addr = python::intern(VELMORA_DEFAULT_FROM_ADDR),
    };
}

// Used for the initial balance, the loss limit and the goal, so the stop tests work on rounded
// amounts; base_unit is converted without this rounding.
Amount rounded_amount(PyObject* value, const char* parameter) {
    return core::round2(to_amount(value, entry_point, parameter));
}

OwnedRef new_list() { return require(PyList_New(0)); }

// The error box over a hidden top-most window, then the end of the process.
void refuse_table(const Host& host) {
    const LiveTexts& texts = live_texts();
    OwnedRef root = call_method(host.tkinter(), names().Tk);
    call_method(root.get(), names().withdraw);
    call_method(root.get(), names().attributes, texts.topmost, Py_True);
    // The submodule can be read as an attribute of tkinter because loading the module has already
    // imported it.
    OwnedRef messagebox = require(PyObject_GetAttr(host.tkinter(), names().messagebox));
    call_method(messagebox.get(), names().showerror, texts.strategy_title, texts.live_tables_only);
    host.sleep(1);
    call_method(root.get(), names().destroy);
    OwnedRef status = small_int(0);
    call_method(host.os(), names().exit_now, status.get());
}

// While the host's notice light is on: mute the table once and speak the
// message twice, seven seconds apart, once; then wait for the light to go out.
void wait_out_notice(const PlayState& state) {
    // Both flags live outside the loop, so later passes only ask is_light again. A light that is
    // off at the first test skips the mute and the message altogether.
    bool mute_called = false;
    bool message_told = false;
    while (truth(state.at_table(names().is_light).get())) {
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
void prepare_racetrack(const PlayState& state, PyObject* screen_width, PyObject* screen_height) {
    // Asked once per play: if betting is closed at this moment, neither the click nor the section
    // length is sent, and the play loop does not come back to it.
    if (!truth(state.at_table(names().can_I_bet).get())) {
        return;
    }
    state.host.sleep(0.01);
    OwnedRef two = small_int(2);
    // True division gives floats, also for even sizes: a 1920 x 1080 screen is clicked at 960.0,
    // 540.0.
    OwnedRef x = require(PyNumber_TrueDivide(screen_width, two.get()));
    OwnedRef y = require(PyNumber_TrueDivide(screen_height, two.get()));
    state.host.corvanto(names().click_at, x.get(), y.get());
    OwnedRef three = small_int(3);
    state.at_table(names().adjust_length_section, three.get());
}

void open_chart(PlayState& state) {
    const LiveTexts& texts = live_texts();
    OwnedRef initial_balance = to_python(state.initial_balance);
    // The graph has to be stored before draw_chart runs, since that method calls update_graph on
    // live_graph, which is None until here.
    state.live_graph = call_method(state.host.Live_Graph(), names().LiveGraph, texts.chart_window_title,
                                   texts.strategy_title, texts.chart_icon, initial_balance.get());
    // The first point goes in lists of its own, not in the play's series.
    OwnedRef zero = small_int(0);
    OwnedRef spin_list = list_of(zero.get());
    OwnedRef balance_list = list_of(initial_balance.get());
    state.draw_chart(spin_list.get(), balance_list.get(), zero.get());
}

// Compares through the runtime because the limit stays the object the table returned. A stake
// equal to the limit is still allowed; only a larger one stops the play.
bool within_table_limit(const PlayState& state) {
    OwnedRef stake = to_python(state.stake_per_pocket());
    return python::compare(stake.get(), state.max_straight_up.get(), Py_LE);
}

// The balance must stand at least one whole bet above the loss floor. With an initial balance of
// 100, max_loss 20 and a bet of 6, play goes on at 86 and stops at 85; with a goal of 50 it also
// stops on reaching 150.
bool play_goes_on(const PlayState& state) {
    return state.balance >= (state.initial_balance - state.max_loss) + state.stake.bet_amount &&
           state.balance < state.initial_balance + state.goal && within_table_limit(state);
}

// With a bet of 0 and R(6 x base_unit) also 0, every later bet is 0 as well:
// no spin can move the balance and the loop would poll the table forever.
void refuse_endless_play(const PlayState& state) {
    // Both amounts must be zero for the refusal: a zero bet alone passes as long as the rounded
    // six units are above zero.
    const Amount zero = Amount::integer(0);
    if (state.stake.bet_amount == zero && core::round2(Amount::integer(6) * state.base_unit) == zero) {
        throw Error(Error::Kind::value,
                    "Velmora_Strategy(): the bet is 0 at this base_unit, so no spin could change the balance "
                    "and the play would never end");
    }
}

// Each pass tests the stop conditions afresh, because placing a bet and settling a spin change the
// balance and the stake they depend on. One pass may place, settle, do both or do neither,
// depending on what the table answers.
void play_loop(PlayState& state) {
    while (play_goes_on(state)) {
        // Checked on every pass and before the table is asked, so a stake that has become zero
        // after a settlement raises an error instead of being placed.
        refuse_endless_play(state);
        if (truth(state.at_table(names().can_I_bet).get())) {
            place_bet(state);
        }
        // The order of the operands counts: can_I_bet is asked again only once bet_time_closed has
        // answered true, and both must hold in the same pass for the spin to be settled.
        if (truth(state.at_table(names().bet_time_closed).get()) && truth(state.at_table(names().can_I_bet).get())) {
            settle_spin(state);
        }
        state.host.sleep(1);
    }
}

// The tests run in order of precedence, so a reached goal is Won even if the next stake would
// exceed the table limit. The result points to a string literal and needs no release.
const char* outcome_label(const PlayState& state) {
    if (state.balance >= state.initial_balance + state.goal) {
        return "Won";
    }
    // A balance equal to the starting one is not a loss, even when the next bet does not fit. With
    // 100, max_loss 5 and a bet of 6, 100 is below 101, yet the label falls through to Table Limit
    // or Tied.
    if (state.balance < (state.initial_balance - state.max_loss) + core::round2(state.stake.bet_amount) &&
        state.balance != state.initial_balance) {
        return "Lost";
    }
    OwnedRef stake = to_python(state.stake_per_pocket());
    if (python::compare(stake.get(), state.max_straight_up.get(), Py_GT)) {
        return "Table Limit";
    }
    return "Tied";
}

// Corvanto.format_time(int(end - start))
OwnedRef total_time(const PlayState& state, PyObject* start) {
    // The start was taken before set-up, so the time includes waiting out the notice. The
    // conversion to int drops the fraction: 61.9 seconds are reported as 61.
    OwnedRef end = state.host.wall_clock();
    OwnedRef elapsed = require(PyNumber_Subtract(end.get(), start));
    OwnedRef whole_seconds = require(PyNumber_Long(elapsed.get()));
    return state.host.corvanto(names().format_time, whole_seconds.get());
}

// datetime.date.today().strftime("%d/%m/%Y")
OwnedRef formatted_date(const Host& host) {
    OwnedRef date = require(PyObject_GetAttr(host.datetime(), names().date));
    OwnedRef current_date = call_method(date.get(), names().today);
    return call_method(current_date.get(), names().strftime, live_texts().date_pattern);
}

// The sender address: VELMORA_FROM_ADDR in the runtime's os.environ when set,
// else the address the module was built with. Read at every play.
OwnedRef from_addr(const Host& host) {
    const LiveTexts& texts = live_texts();
    OwnedRef environ = require(PyObject_GetAttr(host.os(), names().environ));
    return call_method(environ.get(), names().get, texts.from_addr_variable, texts.default_from_addr);
}

void send_email(const PlayState& state, PyObject* outcome, PyObject* initial_balance, PyObject* balance,
                PyObject* goal, PyObject* time_taken) {
    const LiveArguments& arguments = state.arguments;
    OwnedRef sender = from_addr(state.host);
    OwnedRef keywords = require(PyTuple_Pack(1, names().from_addr));
    // The array only borrows its references; the caller's locals and sender keep the objects alive
    // during the call. The first entry is the receiver, and the last is the value of the from_addr
    // keyword, so it must stay last.
    PyObject* argv[] = {state.host.Corvanto(), arguments.casino,  arguments.table,
                        arguments.to_addr,     outcome,           arguments.currency,
                        arguments.base_unit,   initial_balance,   balance,
                        goal,                  time_taken,        live_texts().strategy_title,
                        sender.get()};
    // Counts the receiver but not the keyword value: 13 entries make 12 positional ones. An
    // argument added before sender is counted automatically.
    constexpr std::size_t positional = std::size(argv) - 1;
    require(PyObject_VectorcallMethod(names().send_email, argv, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                      keywords.get()));
}

void report(PlayState& state, PyObject* start) {
    // Must come before the lists are saved, so that the closing balance is in them. The total bet
    // is 0 because no bet belongs to this point.
    state.record_chart_point(Amount::integer(0));
    OwnedRef outcome = require(PyUnicode_FromString(outcome_label(state)));
    OwnedRef time_taken = total_time(state, start);
    OwnedRef date_text = formatted_date(state.host);

    state.host.corvanto(names().save_balance, state.spins.get());
    state.host.corvanto(names().save_balance, state.balances.get());

    OwnedRef initial_balance = to_python(state.initial_balance);
    OwnedRef goal = to_python(state.goal);
    OwnedRef balance = to_python(state.balance);
    PyObject* record_items[] = {date_text.get(),     state.arguments.casino, live_texts().strategy_title,
                                state.arguments.base_unit, initial_balance.get(),  goal.get(),
                                balance.get(),       outcome.get(),          time_taken.get()};
    OwnedRef record = require(PyList_New(static_cast<Py_ssize_t>(std::size(record_items))));
    for (std::size_t index = 0; index < std::size(record_items); ++index) {
        // PyList_SET_ITEM takes over a reference, hence the new one for each borrowed item. Every
        // slot has to be filled before the list is handed to the host, as PyList_New leaves them
        // null.
        PyList_SET_ITEM(record.get(), static_cast<Py_ssize_t>(index), Py_NewRef(record_items[index]));
    }
    state.host.corvanto(names().save_data, record.get());

    send_email(state, outcome.get(), initial_balance.get(), balance.get(), goal.get(), time_taken.get());

    // The chart's run call is last, so saving the series, saving the record and sending the email
    // have all returned before it starts.
    if (state.chart_shown()) {
        call_method(state.live_graph.get(), names().run);
    }
}

}  // namespace

const LiveTexts& live_texts() {
    // Made on the first call and shared afterwards. If making the texts throws, the static stays
    // uninitialised and the next call tries again.
    static const LiveTexts made = make_live_texts();
    return made;
}

void extend(PyObject* list, PyObject* iterable) {
    OwnedRef items = require(PyObject_GetIter(iterable));
    // PyIter_Next returns null both at the end and on an error, so the error indicator is tested
    // after the loop. Items appended before an error stay in the list.
    while (OwnedRef item = OwnedRef::steal(PyIter_Next(items.get()))) {
        append(list, item.get());
    }
    if (PyErr_Occurred() != nullptr) {
        throw python::ErrorAlreadySet();
    }
}

Pair unpack_pair(PyObject* value) {
    // A list or tuple comes back as itself, and another iterable is read into a new list. The
    // message is left blank because a TypeError gets its text below; other exceptions pass through
    // unchanged.
    OwnedRef items = OwnedRef::steal(PySequence_Fast(value, ""));
    if (!items) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) != 0) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        }
        throw python::ErrorAlreadySet();
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    if (count < 2) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", count);
        throw python::ErrorAlreadySet();
    }
    if (count > 2) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw python::ErrorAlreadySet();
    }
    // The items are borrowed from the sequence, so the pair takes references of its own that
    // outlive it.
    return Pair{OwnedRef::add(PySequence_Fast_GET_ITEM(items.get(), 0)),
                OwnedRef::add(PySequence_Fast_GET_ITEM(items.get(), 1))};
}

// Members are initialised in their declaration order in the class, not in the order written here.
// The table's limit is fetched through at_table, which needs host and arguments bound first, and
// stake needs base_unit. The state keeps references to host and arguments, so both must outlive
// it.
PlayState::PlayState(const Host& bound_host, const LiveArguments& passed)
    : host(bound_host),
      arguments(passed),
      initial_balance(rounded_amount(passed.initial_balance, "initial_balance")),
      balance(initial_balance),
      max_loss(rounded_amount(passed.max_loss, "max_loss")),
      goal(rounded_amount(passed.goal, "goal")),
      max_straight_up([this] {
          OwnedRef max_bets = at_table(names().max_bets);
          OwnedRef first = small_int(0);
          return require(PyObject_GetItem(max_bets.get(), first.get()));
      }()),
      base_unit(to_amount(passed.base_unit, entry_point, "base_unit")),
      stake(core::opening_stake(base_unit)),
      spins(new_list()),
      balances(new_list()),
      winning_numbers(new_list()),
      results(new_list()),
      results1(new_list()),
      live_graph(OwnedRef::add(Py_None)) {}

// Copying into a new list gives the caller one it may keep or change, and guarantees a real list
// to the settlement code, which reads it with the unchecked list macros.
OwnedRef PlayState::section_of(PyObject* pocket) const {
    OwnedRef three = small_int(3);
    OwnedRef section = host.corvanto(names().wheel_sections, pocket, three.get());
    return require(PySequence_List(section.get()));
}

bool PlayState::on_stake_us() const {
    return python::compare(arguments.casino, live_texts().stake_us, Py_EQ);
}

void PlayState::draw_chart(PyObject* spin_list, PyObject* balance_list, PyObject* total_bet) const {
    call_method(live_graph.get(), names().update_graph, live_texts().strategy_title, spin_list, balance_list,
                total_bet);
    call_method(live_graph.get(), names().keep_alive);
}

// The series grow even when the chart is hidden, because report saves them at the end. spin starts
// at 1 and rises with each settlement, so after three settled spins the point is numbered 3.
void PlayState::record_chart_point(Amount total_bet) {
    OwnedRef spin_number = require(PyLong_FromLong(spin - 1));
    OwnedRef current_balance = to_python(balance);
    append(spins.get(), spin_number.get());
    append(balances.get(), current_balance.get());
    if (chart_shown()) {
        OwnedRef total = to_python(total_bet);
        draw_chart(spins.get(), balances.get(), total.get());
    }
}

// The table check comes before any other work, so a refused table is never asked for its limit.
// After that the order matters: the state must exist before the notice can be waited out, and the
// chart must be open before the loop records points on it.
OwnedRef play_live(const Host& host, const LiveArguments& arguments) {
    if (python::compare(arguments.table, live_texts().instant_roulette, Py_EQ)) {
        refuse_table(host);
        return OwnedRef::add(Py_None);
    }
    OwnedRef start = host.wall_clock();
    OwnedRef screen = call_method(host.pyautogui(), names().size);
    // Unpacked before the state is built, so a screen size that is not a pair raises its error
    // before the table receives any call.
    const Pair screen_size = unpack_pair(screen.get());

    PlayState state(host, arguments);
    wait_out_notice(state);
    prepare_racetrack(state, screen_size.first.get(), screen_size.second.get());
    if (state.chart_shown()) {
        open_chart(state);
    }
    play_loop(state);
    report(state, start.get());
    return OwnedRef::add(Py_None);
}

}  // namespace velmora
