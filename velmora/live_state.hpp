// The play state of one live play, shared by set-up, placement and settlement.
#pragma once

#include "amount.hpp"
#include "host.hpp"
#include "live_play.hpp"
#include "progression.hpp"

namespace velmora {

// The texts live play hands to the host, made once per process.
struct LiveTexts {
    PyObject* strategy_title;  // "Velmora"
    PyObject* stake_us;
    PyObject* instant_roulette;
    PyObject* live_tables_only;
    PyObject* topmost;
    PyObject* chart_window_title;
    PyObject* chart_icon;
    PyObject* date_pattern;
    PyObject* from_addr_variable;
    PyObject* default_from_addr;
};

const LiveTexts& live_texts();

// An int of the runtime.
inline python::OwnedRef small_int(long value) { return python::require(PyLong_FromLong(value)); }

// Python's `item in sequence`.
inline bool contains(PyObject* sequence, PyObject* item) {
    return python::require_status(PySequence_Contains(sequence, item)) != 0;
}

inline void append(PyObject* list, PyObject* item) { python::require_status(PyList_Append(list, item)); }

// [item], a new one-element list.
inline python::OwnedRef list_of(PyObject* item) {
    python::OwnedRef list = python::require(PyList_New(1));
    PyList_SET_ITEM(list.get(), 0, Py_NewRef(item));
    return list;
}

// list.extend(iterable), item by item.
void extend(PyObject* list, PyObject* iterable);

// `first, second = value`, with the runtime's unpacking errors.
struct Pair {
    python::OwnedRef first;
    python::OwnedRef second;
};
Pair unpack_pair(PyObject* value);

struct PlayState {
    // Set-up from the rounding of the amounts to the initial play state.
    PlayState(const Host& bound_host, const LiveArguments& passed);

    // Corvanto.<operation>(casino, table, args...)
    template <typename... Args>
    python::OwnedRef at_table(PyObject* operation, Args... args) const {
        return host.corvanto(operation, arguments.casino, arguments.table, args...);
    }

    // list(Corvanto.wheel_sections(pocket, 3))
    [[nodiscard]] python::OwnedRef section_of(PyObject* pocket) const;

    // `casino == "Stake_us"`, asked where the pause depends on it.
    [[nodiscard]] bool on_stake_us() const;
    // The pause after a repeat and between two doublings.
    [[nodiscard]] double repeat_pause() const { return on_stake_us() ? 0.5 : 0.2; }

    // `liveStats`, tested wherever the chart may be drawn.
    [[nodiscard]] bool chart_shown() const { return python::truth(arguments.liveStats); }
    // update_graph("Velmora", spin_list, balance_list, total_bet), then keep_alive().
    void draw_chart(PyObject* spin_list, PyObject* balance_list, PyObject* total_bet) const;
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
    core::Stake stake;  // number_straights and bet_amount
    long spin = 1;

    bool first_round = true;
    bool intersection = false;
    bool repeat = false;
    bool double_bet = false;  // `double`, a keyword here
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

// One betting window: the chart point, the bet on the table, the debit.
void place_bet(PlayState& state);

// Reads the winning pocket of the spin just played and settles it.
void settle_spin(PlayState& state);

}  // namespace velmora
