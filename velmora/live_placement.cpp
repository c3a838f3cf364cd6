// The placement step of live play: one betting window's bet on the table.
#include <algorithm>

#include "live_state.hpp"
#include "python_amount.hpp"

namespace velmora {

using core::Amount;
using python::OwnedRef;
using python::require;

namespace {

void click_at_base_unit(const PlayState& state, PyObject* chip) {
    OwnedRef balance = to_python(state.balance);
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.at_table(names().click_at_base_unit, state.arguments.currency, chip, balance.get(),
                   initial_balance.get(), state.arguments.version);
}

void click_at_double(const PlayState& state) {
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.at_table(names().click_at_double, initial_balance.get(), state.arguments.version);
}

void click_on_the_wheel(const PlayState& state, PyObject* pocket) {
    state.at_table(names().click_on_the_wheel, pocket);
    state.host.sleep(0.1);
}

// The bet is made of whole sections: per chip, `count` racetrack clicks at
// each pocket of results.
void place_combination(PlayState& state) {
    OwnedRef stake = to_python(state.stake_per_pocket());
    state.unit_counts_dict = state.at_table(names().find_best_combination, state.arguments.currency, stake.get(),
                                            state.arguments.version);
    OwnedRef chips = require(PyMapping_Items(state.unit_counts_dict.get()));
    for (Py_ssize_t chip_index = 0; chip_index < PyList_GET_SIZE(chips.get()); ++chip_index) {
        const Pair chip = unpack_pair(PyList_GET_ITEM(chips.get(), chip_index));
        state.base_unit_1 = OwnedRef::add(chip.first.get());
        click_at_base_unit(state, chip.first.get());
        // range(count): an integer, and no click when it is 0 or less.
        const Py_ssize_t count = PyNumber_AsSsize_t(chip.second.get(), PyExc_OverflowError);
        if (count == -1 && PyErr_Occurred() != nullptr) {
            throw python::ErrorAlreadySet();
        }
        for (Py_ssize_t index = 0; index < PyList_GET_SIZE(state.results.get()); ++index) {
            OwnedRef pocket = OwnedRef::add(PyList_GET_ITEM(state.results.get(), index));
            for (Py_ssize_t click = 0; click < count; ++click) {
                click_on_the_wheel(state, pocket.get());
            }
        }
    }
}

// The first bet of the play, on the section of the latest winning pocket.
void place_opening(PlayState& state) {
    OwnedRef one = small_int(1);
    OwnedRef result = state.at_table(names().result_check, one.get());
    append(state.results.get(), result.get());
    append(state.results1.get(), result.get());
    OwnedRef section = state.section_of(result.get());
    extend(state.winning_numbers.get(), section.get());
    place_combination(state);
    state.first_round = false;
}

// The table's repeat of the previous bet, doubled when `double` is set.
void place_repeat(const PlayState& state) {
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.at_table(names().click_at_repeat, initial_balance.get(), state.arguments.version);
    state.host.sleep(state.repeat_pause());
    if (state.double_bet) {
        click_at_double(state);
        state.host.sleep(0.2);
    }
}

// After an overlap: the sections of results1 on the racetrack, the later
// pockets straight up, all with one chip, then doubled up to the stake.
void place_intersection(const PlayState& state) {
    if (!state.base_unit_1) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Velmora_Strategy(): no chip to bet the covered pockets with: every chip combination "
                        "find_best_combination() gave in this play was empty");
        throw python::ErrorAlreadySet();
    }
    click_at_base_unit(state, state.base_unit_1.get());
    state.host.sleep(0.01);

    const Py_ssize_t sections = std::min(PyList_GET_SIZE(state.results1.get()), PyList_GET_SIZE(state.results.get()));
    for (Py_ssize_t index = 0; index < sections; ++index) {
        OwnedRef pocket = OwnedRef::add(PyList_GET_ITEM(state.results.get(), index));
        click_on_the_wheel(state, pocket.get());
    }
    for (Py_ssize_t index = 3 * PyList_GET_SIZE(state.results1.get());
         index < PyList_GET_SIZE(state.winning_numbers.get()); ++index) {
        OwnedRef pocket = OwnedRef::add(PyList_GET_ITEM(state.winning_numbers.get(), index));
        state.at_table(names().click_on_number, pocket.get());
        state.host.sleep(0.1);
    }

    // The stake per pocket in units of the selected chip; 2.0 counts as 2.
    // Counted in base units it would double a chip worth two base units
    // (the chip of a combination at 15 pockets) into twice the bet debited.
    const Amount chip = to_amount(state.base_unit_1.get(), "find_best_combination", "chip value");
    const Amount units =
        core::round2(state.stake.bet_amount / (Amount::integer(state.stake.number_straights) * chip));
    if (units == Amount::integer(2)) {
        click_at_double(state);
    } else if (units == Amount::integer(4)) {
        click_at_double(state);
        state.host.sleep(state.repeat_pause());
        click_at_double(state);
    }
}

}  // namespace

void place_bet(PlayState& state) {
    state.record_chart_point(state.stake.bet_amount);
    if (state.first_round) {
        place_opening(state);
    } else if (state.repeat) {
        place_repeat(state);
    } else if (!state.intersection) {
        place_combination(state);
    } else {
        place_intersection(state);
    }
    // The whole bet is debited, however it was placed.
    state.balance = core::round2(state.balance - state.stake.bet_amount);
}

}  // namespace velmora
