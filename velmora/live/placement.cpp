// The placement step of live play: one betting window's bet on the table,
// by combination, repeat or intersection, and the chips it is made of.
#include <algorithm>

#include "live/placement.hpp"
#include "python_amount.hpp"

namespace velmora {

using core::Amount;
using python::OwnedRef;

namespace {

void click_at_base_unit(const PlayState& state, python::BorrowedRef chip) {
    OwnedRef balance = to_python(state.balance);
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.at_table(names().click_at_base_unit, state.arguments.currency, chip, balance, initial_balance,
                   state.arguments.version);
}

void click_at_double(const PlayState& state) {
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.at_table(names().click_at_double, initial_balance, state.arguments.version);
}

// Every click is a pass of a loop whose length the host decides.
void click_on_the_wheel(const PlayState& state, python::BorrowedRef pocket) {
    python::check_signals();
    state.at_table(names().click_on_the_wheel, pocket);
    state.host.sleep(0.1);
}

// A chip value is an amount that counts the stake in chips (the doublings
// of an intersection divide by it), so it is checked before the first click
// of the placement rather than fail halfway through a bet.
void check_chip_value(python::BorrowedRef value) {
    const Amount chip = host_amount(value, "find_best_combination", "a chip value");
    if (chip == Amount::integer(0)) {
        throw Error(Error::Kind::value, "find_best_combination() gave a chip value of " + python::repr(value) +
                                            "; a chip must be worth more than 0");
    }
}

// The chip choice: the host's combination of chips for the stake per
// pocket, read as (chip value, count) pairs in its own order. Per chip,
// `count` racetrack clicks at each pocket of results, so the bet is made of
// whole sections.
void place_combination(PlayState& state) {
    OwnedRef stake = to_python(state.stake_per_pocket());
    state.unit_counts_dict =
        state.at_table(names().find_best_combination, state.arguments.currency, stake, state.arguments.version);
    OwnedRef chips = python::mapping_items(state.unit_counts_dict);
    for (Py_ssize_t chip_index = 0; chip_index < python::list_size(chips); ++chip_index) {
        OwnedRef pair = python::list_item(chips, chip_index);
        const python::Pair chip = python::unpack_pair(pair);
        check_chip_value(chip.first);
    }
    for (Py_ssize_t chip_index = 0; chip_index < python::list_size(chips); ++chip_index) {
        OwnedRef pair = python::list_item(chips, chip_index);
        const python::Pair chip = python::unpack_pair(pair);
        state.base_unit_1 = python::BorrowedRef(chip.first).own();
        click_at_base_unit(state, chip.first);
        // range(count): an integer, and no click when it is 0 or less.
        const Py_ssize_t count = python::index_value(chip.second);
        for (Py_ssize_t index = 0; index < python::list_size(state.results); ++index) {
            OwnedRef pocket = python::list_item(state.results, index);
            for (Py_ssize_t click = 0; click < count; ++click) {
                click_on_the_wheel(state, pocket);
            }
        }
    }
}

// The first bet of the play, on the section of the latest winning pocket.
void place_opening(PlayState& state) {
    OwnedRef one = python::integer(1);
    OwnedRef result = state.at_table(names().result_check, one);
    python::append(state.results, result);
    python::append(state.results1, result);
    OwnedRef section = state.section_of(result);
    python::extend(state.winning_numbers, section);
    place_combination(state);
    state.first_round = false;
}

// The table's repeat of the previous bet, doubled: `double` is set
// whenever `repeat` is.
void place_repeat(const PlayState& state) {
    OwnedRef initial_balance = to_python(state.initial_balance);
    state.at_table(names().click_at_repeat, initial_balance, state.arguments.version);
    state.host.sleep(state.repeat_pause());
    click_at_double(state);
    state.host.sleep(0.2);
}

// After an overlap: the sections of results1 on the racetrack, the later
// pockets straight up, all with one chip, then doubled up to the stake.
void place_intersection(const PlayState& state) {
    if (!state.base_unit_1) {
        throw Error(Error::Kind::runtime,
                    "Velmora_Strategy(): no chip to bet the covered pockets with: every chip combination "
                    "find_best_combination() gave in this play was empty");
    }
    click_at_base_unit(state, state.base_unit_1);
    state.host.sleep(0.01);

    const Py_ssize_t sections = std::min(python::list_size(state.results1), python::list_size(state.results));
    for (Py_ssize_t index = 0; index < sections; ++index) {
        OwnedRef pocket = python::list_item(state.results, index);
        click_on_the_wheel(state, pocket);
    }
    for (Py_ssize_t index = 3 * python::list_size(state.results1); index < python::list_size(state.winning_numbers);
         ++index) {
        OwnedRef pocket = python::list_item(state.winning_numbers, index);
        state.at_table(names().click_on_number, pocket);
        state.host.sleep(0.1);
    }

    // The stake per pocket in units of the selected chip (checked when it was
    // chosen), reached by doubling when it is a power of two; 2.0 counts as
    // 2. Counted in base units it would double a chip worth two base units
    // (the chip of a combination at 15 pockets) into twice the bet debited,
    // and a stake of 8 chips or more would stay at one chip a pocket.
    const Amount chip = host_amount(state.base_unit_1, "find_best_combination", "a chip value");
    const Amount units =
        core::round2(state.stake.bet_amount / (Amount::integer(state.stake.number_straights) * chip));
    const int doublings = core::doublings_to(units);
    for (int doubling = 0; doubling < doublings; ++doubling) {
        if (doubling > 0) {
            state.host.sleep(state.repeat_pause());
        }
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
