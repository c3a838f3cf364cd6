// Simulated play against the host's spins.
//
// The host calls are the whole cost of a game: one spin_wheel() per spin and
// one draw per three added pockets. Everything else stays in C++.
#include "simulated/simulator.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "python_amount.hpp"
#include "simulated/random_draw.hpp"
#include "stake_schedule.hpp"
#include "simulated/simulated_state.hpp"

namespace velmora {

using core::Amount;
using core::Stake;
using python::OwnedRef;

namespace {

// The covered pockets of a game.
class CoveredPockets {
public:
    CoveredPockets() noexcept { reset(); }

    // Every cycle starts on pockets 1, 2 and 3.
    void reset() noexcept {
        m_set = 0;
        m_count = 0;
        for (int pocket : {1, 2, 3}) {
            add(pocket);
        }
    }

    // Whether the host's pocket is covered, as `result in winning_numbers`
    // decides it: an exact int by value, anything else by `pocket == result`
    // against each covered pocket in order.
    [[nodiscard]] bool covers(PyObject* result) const {
        if (PyLong_CheckExact(result)) {
            const std::optional<long long> value = python::int_value(result);
            return value && *value >= 0 && *value < core::pocket_count && in_set(m_set, static_cast<int>(*value));
        }
        for (int index = 0; index < m_count; ++index) {
            if (python::compare(small_int(m_order[static_cast<std::size_t>(index)]), result, Py_EQ)) {
                return true;
            }
        }
        return false;
    }

    // Covers three more pockets, drawn at random from the uncovered ones.
    void add_three(const GameHost& host) {
        for (int pocket : draw_three(host, m_set)) {
            add(pocket);
        }
    }

private:
    void add(int pocket) noexcept {
        m_set |= PocketSet{1} << pocket;
        m_order[static_cast<std::size_t>(m_count++)] = static_cast<std::int8_t>(pocket);
    }

    PocketSet m_set = 0;
    std::array<std::int8_t, core::pocket_count> m_order{};
    int m_count = 0;
};

[[noreturn]] void game_without_bounds(const char* entry_point) {
    throw Error(Error::Kind::value, std::string(entry_point) +
                                        "(): initial_balance + goal is inf and initial_balance - max_loss is -inf: "
                                        "no balance could end the game, so it would never end");
}

// A Python function that does nothing. A call of it is what running Python
// code does to this thread: on entry the interpreter looks at its pending
// work and, only when some is due, runs the signal handlers or hands the
// GIL to a thread that has waited a switch interval for it (and waits until
// that thread has it). Otherwise the call returns at once.
//
// Made at the first game and kept in the state of the process.
python::BorrowedRef switch_point() {
    python::ProcessRef& made = simulated_state().switch_point;
    if (!made) {
        OwnedRef globals = python::require(PyDict_New());
        python::require_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
        python::require(PyRun_String("def switch_point():\n    pass\n", Py_file_input, globals.get(), globals.get()));
        PyObject* function = PyDict_GetItemString(globals.get(), "switch_point");  // borrowed
        if (function == nullptr) {
            throw Error(Error::Kind::runtime, "the switch point was not defined");
        }
        made = python::ProcessRef::keep(OwnedRef::add(function));
    }
    return made;
}

}  // namespace

SpinPauses::SpinPauses() : m_switch_point(switch_point()) {}

void SpinPauses::before_spin() {
    // When neither the spins nor the draws run Python code, nothing else
    // would run the signal handlers or let other threads in (the thread
    // that delivers Ctrl+C among them) for as long as the games last. A
    // bare release and re-acquire of the GIL would not do: the waiting
    // thread would count it as a switch and go on waiting. A waiting thread
    // asks for the GIL after one switch interval; every few spins it is
    // handed over within microseconds of that, at the cost of one call of a
    // function that does nothing.
    if (++m_spins_since_pause == spins_per_pause) {
        m_spins_since_pause = 0;
        python::require(PyObject_CallNoArgs(m_switch_point.get()));
    }
}

bool play_game(const GameHost& host, const GameSettings& settings, SpinPauses& pauses) {
    const Amount target = settings.initial_balance + settings.goal;
    const Amount loss_floor = settings.initial_balance - settings.max_loss;
    const Stake opening = core::opening_stake(settings.base_unit);

    Amount balance = settings.initial_balance;
    Stake stake = opening;
    const auto goes_on = [&] { return balance >= loss_floor + stake.bet_amount && balance < target; };
    if (!goes_on()) {
        return balance >= target;
    }
    // Asked once, as the game takes its first spin: no later spin changes the answer.
    if (core::simulated_bets_stay_zero(settings.base_unit)) {
        refuse_zero_bets(settings.entry_point, settings.base_unit, core::Play::simulated);
    }
    if (core::without_bounds(target, loss_floor)) {
        game_without_bounds(settings.entry_point);
    }

    CoveredPockets winning_numbers;
    do {
        pauses.before_spin();
        OwnedRef result = host.spin_wheel();
        balance = balance - stake.bet_amount;
        if (winning_numbers.covers(result.get())) {
            balance = balance + core::payout(stake);
            stake = opening;
            winning_numbers.reset();
            continue;
        }
        const Stake next =
            core::after_loss(stake, settings.base_unit, opening.bet_amount, core::simulated_most_pockets);
        if (next.number_straights > stake.number_straights) {
            winning_numbers.add_three(host);
        }
        stake = next;
    } while (goes_on());
    return balance >= target;
}

double success_percentage(const GameHost& host, const GameSettings& settings) {
    // One run of pauses over all games: a run of short games pauses as often
    // as one long game.
    SpinPauses pauses;
    long long result = 0;
    for (int game = 0; game < repetition; ++game) {
        result += play_game(host, settings, pauses) ? 1 : 0;
    }
    // The integer product first, then real division, as the runtime computes
    // result * 100 / repetition.
    return static_cast<double>(result * 100) / static_cast<double>(repetition);
}

OwnedRef optimal_base_unit(const GameHost& host, python::BorrowedRef base_units, const SearchSettings& settings) {
    OwnedRef candidates = python::require(PyObject_GetIter(base_units.get()));
    std::vector<double> percentages;
    while (OwnedRef candidate = python::next_item(candidates)) {
        python::check_signals();
        const bool affordable = python::compare(candidate, settings.goal, Py_LE) &&
                                python::compare(candidate, settings.initial_balance, Py_LE) &&
                                python::compare(candidate, settings.max_loss, Py_LE);
        if (!affordable) {
            percentages.push_back(0.0);
            continue;
        }
        const GameSettings game{host_amount(candidate, "get_base_units", "a base unit"),
                                settings.initial_balance_amount, settings.goal_amount, settings.max_loss_amount,
                                "Velmora_Optimal_Base_Unit"};
        percentages.push_back(success_percentage(host, game));
    }
    if (percentages.empty()) {
        // max() of no figures: the runtime's own error.
        OwnedRef max = python::builtin(names().max);
        OwnedRef no_figures = python::new_list();
        python::call(max, no_figures);
        throw Error(Error::Kind::value, "max() iterable argument is empty");
    }

    // The first of the best figures: ties go to the earliest candidate.
    std::size_t index = 0;
    for (std::size_t position = 1; position < percentages.size(); ++position) {
        if (percentages[position] > percentages[index]) {
            index = position;
        }
    }
    OwnedRef chosen = python::item_at(base_units, index);
    OwnedRef max_percentage = python::real(percentages[index]);
    return python::require(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace velmora
