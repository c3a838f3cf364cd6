// Simulated play against the host's spins.
//
// The host calls are the whole cost of a game: one spin_wheel() per spin and
// one draw per three added pockets. Everything else stays in C++, and what
// every game of an estimate shares (its bounds and the steps of its cycle)
// is worked out once per estimate, so a spin only looks its amounts up.
#include "simulated/simulator.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cycle_table.hpp"
#include "python_amount.hpp"
#include "simulated/random_draw.hpp"
#include "simulated/sample_in_place.hpp"
#include "stake_schedule.hpp"
#include "simulated/simulated_state.hpp"

namespace velmora {

using core::Amount;
using core::CycleTable;
using python::OwnedRef;

namespace {

// The covered pockets of a game.
class CoveredPockets {
public:
    CoveredPockets() noexcept { reset(); }

    // Every cycle starts on pockets 1, 2 and 3.
    void reset() noexcept {
        m_set = 0b1110;
        m_order[0] = 1;
        m_order[1] = 2;
        m_order[2] = 3;
        m_count = 3;
    }

    // Whether the host's pocket is covered, as `result in winning_numbers`
    // decides it: an exact int by value (a pocket is one of the runtime's
    // small ints, read from its address), anything else by `pocket ==
    // result` against each covered pocket in order.
    [[nodiscard]] bool covers(PyObject* result, const SmallIntBlock& small_ints, std::uintptr_t pocket_limit) const {
        const std::uintptr_t offset = small_ints.offset_of(result);
        if (offset < pocket_limit) {
            return in_set(m_set, static_cast<long>(offset >> SmallIntBlock::shift));
        }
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
        const std::array<int, 3> drawn = draw_three(host, m_set);
        const auto at = static_cast<std::size_t>(m_count);
        m_set |= (PocketSet{1} << drawn[0]) | (PocketSet{1} << drawn[1]) | (PocketSet{1} << drawn[2]);
        m_order[at] = static_cast<std::int8_t>(drawn[0]);
        m_order[at + 1] = static_cast<std::int8_t>(drawn[1]);
        m_order[at + 2] = static_cast<std::int8_t>(drawn[2]);
        m_count += 3;
    }

private:
    PocketSet m_set = 0;
    std::array<std::int8_t, core::pocket_count> m_order{};
    int m_count = 0;
};

[[noreturn]] void game_without_bounds(const char* entry_point) {
    throw Error(Error::Kind::value, std::string(entry_point) +
                                        "(): initial_balance + goal is inf and initial_balance - max_loss is -inf: "
                                        "no balance could end the game, so it would never end");
}

// What every game of one estimate shares, worked out once, in the order a
// game works it out: the target, the loss floor, then the steps of its
// cycle. Whether a game that spins would be refused is asked once too.
struct GamePlan {
    explicit GamePlan(const GameSettings& game)
        : settings(game),
          target(game.initial_balance + game.goal),
          loss_floor(game.initial_balance - game.max_loss),
          cycle(game.base_unit, loss_floor),
          bets_stay_zero(core::simulated_bets_stay_zero(game.base_unit)),
          without_bounds(core::without_bounds(target, loss_floor)),
          small_ints(simulated_state().draw_guard.small_ints()),
          pocket_limit(small_ints.found ? std::uintptr_t{core::pocket_count} << SmallIntBlock::shift : 0) {}

    const GameSettings& settings;
    const Amount target;
    const Amount loss_floor;
    CycleTable cycle;
    const bool bets_stay_zero;
    const bool without_bounds;
    // A pocket's int lies below this offset from the int 0; 0 when the
    // runtime's small ints were not found in one block.
    const SmallIntBlock small_ints;
    const std::uintptr_t pocket_limit;
};

// A cleanup that does nothing, for a frame that calls Python code. The
// runtime ends a daemon thread at the interpreter's exit by unwinding its
// stack; a frame passed without a cleanup keeps AddressSanitizer's redzones
// of its locals, and GCC 12's sanitizer reports its own write into them
// when the next cleanup up the stack asks it to clear the stack (a false
// report). A cleanup in the frame that calls into Python has the sanitizer
// clear the stack there, before any frame of the module has been passed.
// The fence only keeps the compiler from dropping the cleanup; it emits no
// instruction.
struct UnwindingStop {
    UnwindingStop() = default;
    UnwindingStop(const UnwindingStop&) = delete;
    UnwindingStop& operator=(const UnwindingStop&) = delete;
    UnwindingStop(UnwindingStop&&) = delete;
    UnwindingStop& operator=(UnwindingStop&&) = delete;
    ~UnwindingStop() { std::atomic_signal_fence(std::memory_order_seq_cst); }
};

// Percentages.spin_wheel(), looked up at every spin as a lookup now would
// find it: through the kept lookup while the module's namespace is
// unchanged (simulated/watched_lookup.hpp), else afresh.
class Spins {
public:
    explicit Spins(const GameHost& host)
        : m_Percentages(host.Percentages()), m_lookup(simulated_state().spin_wheel_lookup) {}

    OwnedRef next() {
        if (PyObject* kept = m_lookup.kept(m_Percentages)) {
            // The call may change the namespace and drop what it held. A
            // Python function is safe: the runtime holds it for as long as
            // its frame runs. It is called through its own vectorcall, which
            // is what the runtime's call comes to for a function. Anything
            // else is held across the call here.
            if (PyFunction_Check(kept)) {
                const UnwindingStop stop;
                const vectorcallfunc call = reinterpret_cast<PyFunctionObject*>(kept)->vectorcall;
                return python::require(call(kept, nullptr, 0, nullptr));
            }
            const OwnedRef spin_wheel = OwnedRef::add(kept);
            return python::call(spin_wheel);
        }
        const auto watch = [](PyObject* dict) { return simulated_state().draw_guard.watch(dict); };
        const OwnedRef spin_wheel = m_lookup.look_up(m_Percentages, names().spin_wheel, watch);
        return python::call(spin_wheel);
    }

private:
    PyObject* m_Percentages;  // held by the host of the call
    WatchedLookup& m_lookup;
};

// One game of an estimate's plan.
bool play_planned_game(const GameHost& host, GamePlan& plan, Spins& spins, SpinPauses& pauses) {
    CycleTable& cycle = plan.cycle;
    const Amount target = plan.target;
    const SmallIntBlock small_ints = plan.small_ints;
    const std::uintptr_t pocket_limit = plan.pocket_limit;
    std::size_t losses = 0;
    const CycleTable::Step* step = &cycle.at(losses);  // taken again whenever `losses` changes
    Amount balance = plan.settings.initial_balance;
    const auto goes_on = [&] { return balance.to_double() >= step->threshold && balance < target; };
    if (!goes_on()) {
        cycle.threshold_error(losses);
        return balance >= target;
    }
    // Asked as the game takes its first spin: no later spin changes the answer.
    if (plan.bets_stay_zero) {
        refuse_zero_bets(plan.settings.entry_point, plan.settings.base_unit, core::Play::simulated);
    }
    if (plan.without_bounds) {
        game_without_bounds(plan.settings.entry_point);
    }

    CoveredPockets winning_numbers;
    // Counted here, where nothing else can reach the count, and handed back
    // when the game ends: an error ends the whole run of games.
    SpinPauses game_pauses = pauses;
    do {
        game_pauses.before_spin();
        OwnedRef result = spins.next();
        balance = balance - step->stake.bet_amount;
        if (winning_numbers.covers(result.get(), small_ints, pocket_limit)) {
            balance = balance + step->payout;
            losses = 0;
            step = &cycle.at(losses);
            winning_numbers.reset();
            continue;
        }
        const bool adds_pockets = step->loss_adds_pockets;
        losses = cycle.after_loss(losses);  // may make the step after it
        step = &cycle.at(losses);
        if (adds_pockets) {
            winning_numbers.add_three(host);
        }
    } while (goes_on());
    pauses = game_pauses;
    cycle.threshold_error(losses);
    return balance >= target;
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
    GamePlan plan(settings);
    Spins spins(host);
    return play_planned_game(host, plan, spins, pauses);
}

double success_percentage(const GameHost& host, const GameSettings& settings) {
    // One run of pauses over all games: a run of short games pauses as often
    // as one long game.
    SpinPauses pauses;
    GamePlan plan(settings);
    Spins spins(host);
    long long result = 0;
    for (int game = 0; game < repetition; ++game) {
        result += play_planned_game(host, plan, spins, pauses) ? 1 : 0;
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
