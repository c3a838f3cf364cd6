// Settling a spin of live play: the win or the loss, and the pockets of the next bet.
#include "live_state.hpp"
#include "wheel.hpp"

namespace velmora {

using python::OwnedRef;
using python::require;

namespace {

// A win pays 36 times the stake per pocket and opens a new cycle on the
// section of the winning pocket.
void settle_win(PlayState& state, PyObject* result) {
    state.results = list_of(result);
    state.results1 = list_of(result);
    state.balance = core::round2(state.balance + core::payout(state.stake));
    state.stake = core::opening_stake(state.base_unit);
    state.repeat = false;
    state.double_bet = false;
    state.intersection = false;
    state.add_results1 = true;
    OwnedRef three_numbers = state.section_of(result);
    state.winning_numbers = require(PySequence_List(three_numbers.get()));
}

// Where the pocket sits in the wheel order table, compared as list.index
// compares: table entry == pocket.
int wheel_position_of(PyObject* pocket) {
    for (std::size_t position = 0; position < core::wheel_order.size(); ++position) {
        PyObject* entry = pocket_object(core::wheel_order[position]);
        if (python::compare(entry, pocket, Py_EQ)) {
            return static_cast<int>(position);
        }
    }
    PyErr_Format(PyExc_ValueError, "Velmora_Strategy(): the winning pocket %R is not on the wheel", pocket);
    throw python::ErrorAlreadySet();
}

// The first uncovered pocket from the losing pocket, which is covered by
// now, in one direction of the wheel.
int nearest_uncovered(const PlayState& state, int result_position, core::Direction direction) {
    const int step = direction == core::Direction::next ? 1 : core::pocket_count - 1;
    return core::first_uncovered((result_position + step) % core::pocket_count, direction, [&state](int pocket) {
        return contains(state.winning_numbers.get(), pocket_object(pocket));
    });
}

// A section that shares a pocket with the bet adds the losing pocket and
// its nearest uncovered neighbours on the wheel instead: number_1 after it,
// then number_2 before it.
void cover_around(PlayState& state, PyObject* result) {
    state.add_results1 = false;
    state.intersection = true;
    state.repeat = false;
    state.double_bet = false;
    append(state.winning_numbers.get(), result);
    const int position = wheel_position_of(result);
    const int number_1 = nearest_uncovered(state, position, core::Direction::next);
    append(state.winning_numbers.get(), pocket_object(number_1));
    const int number_2 = nearest_uncovered(state, position, core::Direction::previous);
    append(state.winning_numbers.get(), pocket_object(number_2));
}

bool shares_a_pocket(const PlayState& state, PyObject* three_numbers) {
    bool shared = false;
    for (Py_ssize_t index = 0; index < PyList_GET_SIZE(three_numbers); ++index) {
        // Every pocket of the section is looked up, as building intersection_lst does.
        shared = contains(state.winning_numbers.get(), PyList_GET_ITEM(three_numbers, index)) || shared;
    }
    return shared;
}

void settle_loss(PlayState& state, PyObject* result) {
    const bool covers_more = state.stake.number_straights <= 15;
    state.stake = core::live_loss(state.stake, state.base_unit);
    state.repeat = !covers_more;
    state.double_bet = !covers_more;
    if (!covers_more) {
        return;
    }
    OwnedRef three_numbers = state.section_of(result);
    if (shares_a_pocket(state, three_numbers.get())) {
        cover_around(state, result);
    } else {
        extend(state.winning_numbers.get(), three_numbers.get());
    }
    append(state.results.get(), result);
    if (state.add_results1) {
        append(state.results1.get(), result);
    }
}

}  // namespace

void settle_spin(PlayState& state) {
    ++state.spin;
    OwnedRef one = small_int(1);
    OwnedRef result = state.at_table(names().result_check, one.get());
    if (contains(state.winning_numbers.get(), result.get())) {
        settle_win(state, result.get());
    } else {
        settle_loss(state, result.get());
    }
}

}  // namespace velmora
