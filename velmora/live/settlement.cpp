// Settling a spin of live play: the win or the loss, and the pockets of the next bet.
#include "live/settlement.hpp"
#include "wheel.hpp"

namespace velmora {

using python::BorrowedRef;
using python::OwnedRef;

namespace {

// A win pays 36 times the stake per pocket and opens a new cycle on the
// section of the winning pocket.
void settle_win(PlayState& state, BorrowedRef result) {
    state.results = python::list_of(result);
    state.results1 = python::list_of(result);
    state.balance = core::round2(state.balance + core::payout(state.stake));
    state.stake = state.opening_stake;
    state.repeat = false;
    state.intersection = false;
    state.add_results1 = true;
    OwnedRef three_numbers = state.section_of(result);
    state.winning_numbers = python::list_copy(three_numbers);
}

// Where the pocket sits in the wheel order table, found as list.index finds
// it: table entry == pocket.
int wheel_position_of(BorrowedRef pocket) {
    const std::optional<int> position = core::wheel_position_where(
        [pocket](int entry) { return python::compare(small_int(entry), pocket, Py_EQ); });
    if (!position) {
        throw Error(Error::Kind::value,
                    "Velmora_Strategy(): the winning pocket " + python::repr(pocket) + " is not on the wheel");
    }
    return *position;
}

// The first uncovered pocket from the losing pocket, which is covered by
// now, in one direction of the wheel.
int nearest_uncovered(const PlayState& state, int result_position, core::Direction direction) {
    return core::first_uncovered(core::step_from(result_position, direction), direction, [&state](int pocket) {
        return python::contains(state.winning_numbers, small_int(pocket));
    });
}

// A section that shares a pocket with the bet adds the losing pocket and
// its nearest uncovered neighbours on the wheel instead: number_1 after it,
// then number_2 before it.
void cover_around(PlayState& state, BorrowedRef result) {
    state.add_results1 = false;
    state.intersection = true;
    state.repeat = false;
    python::append(state.winning_numbers, result);
    const int position = wheel_position_of(result);
    const int number_1 = nearest_uncovered(state, position, core::Direction::next);
    python::append(state.winning_numbers, small_int(number_1));
    const int number_2 = nearest_uncovered(state, position, core::Direction::previous);
    python::append(state.winning_numbers, small_int(number_2));
}

bool shares_a_pocket(const PlayState& state, BorrowedRef three_numbers) {
    bool shared = false;
    for (Py_ssize_t index = 0; index < python::list_size(three_numbers); ++index) {
        // Every pocket of the section is looked up, as building intersection_lst does.
        OwnedRef pocket = python::list_item(three_numbers, index);
        shared = python::contains(state.winning_numbers, pocket) || shared;
    }
    return shared;
}

void settle_loss(PlayState& state, BorrowedRef result) {
    const bool covers_more = state.stake.number_straights < core::live_most_pockets;
    state.stake = core::after_loss(state.stake, state.base_unit, state.opening_stake.bet_amount,
                                   core::live_most_pockets);
    state.repeat = !covers_more;
    if (!covers_more) {
        return;
    }
    OwnedRef three_numbers = state.section_of(result);
    if (shares_a_pocket(state, three_numbers)) {
        cover_around(state, result);
    } else {
        python::extend(state.winning_numbers, three_numbers);
    }
    python::append(state.results, result);
    if (state.add_results1) {
        python::append(state.results1, result);
    }
}

}  // namespace

void settle_spin(PlayState& state) {
    ++state.spin;
    OwnedRef one = python::integer(1);
    OwnedRef result = state.at_table(names().result_check, one);
    if (python::contains(state.winning_numbers, result)) {
        settle_win(state, result);
    } else {
        settle_loss(state, result);
    }
}

}  // namespace velmora
