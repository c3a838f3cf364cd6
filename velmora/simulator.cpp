// Simulated play against the host's spins.
//
// The host calls are the whole cost of a game: one spin_wheel() per spin and
// one random.sample() per three added pockets. Everything else stays in C++.
#include "simulator.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "progression.hpp"
#include "python_amount.hpp"
#include "wheel.hpp"

namespace velmora {

using core::Amount;
using core::Stake;
using python::OwnedRef;
using python::require;

namespace {

// The covered pockets of a game, in the order they were added.
class CoveredPockets {
public:
    CoveredPockets() { reset(); }

    // Every cycle starts on pockets 1, 2 and 3.
    void reset() noexcept {
        m_mask = 0;
        m_count = 0;
        for (int pocket : {1, 2, 3}) {
            add(pocket);
        }
    }

    [[nodiscard]] bool contains(int pocket) const noexcept { return ((m_mask >> pocket) & 1U) != 0; }

    // Whether the host's pocket is covered, as `result in winning_numbers`
    // decides it: an exact int by value, anything else by `pocket == result`
    // against each covered pocket in order.
    [[nodiscard]] bool covers(PyObject* result) const {
        if (PyLong_CheckExact(result)) {
            int overflow = 0;
            const long value = PyLong_AsLongAndOverflow(result, &overflow);
            return overflow == 0 && value >= 0 && value < core::pocket_count && contains(static_cast<int>(value));
        }
        for (int index = 0; index < m_count; ++index) {
            if (python::compare(pocket_object(m_order[static_cast<std::size_t>(index)]), result, Py_EQ)) {
                return true;
            }
        }
        return false;
    }

    // Draws three uncovered pockets with random.sample(candidates, 3), where
    // candidates lists the uncovered pockets 0-36 in ascending order, and
    // covers them in the order drawn.
    void add_three(const Host& host) {
        const PocketObjects& pocket_table = pocket_objects();
        OwnedRef candidates = require(PyList_New(core::pocket_count - m_count));
        Py_ssize_t slot = 0;
        for (int pocket = 0; pocket < core::pocket_count; ++pocket) {
            if (!contains(pocket)) {
                PyList_SET_ITEM(candidates.get(), slot++, Py_NewRef(pocket_table[static_cast<std::size_t>(pocket)]));
            }
        }
        OwnedRef drawn = host.sample(candidates.get(), pocket_table[3]);
        OwnedRef pockets = require(PySequence_Fast(drawn.get(), "random.sample() must return a sequence"));
        if (PySequence_Fast_GET_SIZE(pockets.get()) != 3) {
            fail_draw(drawn.get());
        }
        std::array<int, 3> chosen{};
        for (std::size_t index = 0; index < chosen.size(); ++index) {
            PyObject* item = PySequence_Fast_GET_ITEM(pockets.get(), static_cast<Py_ssize_t>(index));
            const long pocket = PyLong_Check(item) ? PyLong_AsLong(item) : -1;
            if (pocket == -1 && PyErr_Occurred() != nullptr) {
                PyErr_Clear();
            }
            if (pocket < 0 || pocket >= core::pocket_count || contains(static_cast<int>(pocket))) {
                fail_draw(drawn.get());
            }
            chosen[index] = static_cast<int>(pocket);
            add(chosen[index]);
        }
    }

private:
    void add(int pocket) noexcept {
        m_mask |= std::uint64_t{1} << pocket;
        m_order[static_cast<std::size_t>(m_count++)] = pocket;
    }

    [[noreturn]] static void fail_draw(PyObject* drawn) {
        PyErr_Format(PyExc_ValueError, "random.sample(candidates, 3) returned %R, not three distinct candidates",
                     drawn);
        throw python::ErrorAlreadySet();
    }

    std::uint64_t m_mask = 0;
    std::array<int, core::pocket_count> m_order{};
    int m_count = 0;
};

[[noreturn]] void never_ending_game() {
    throw Error(Error::Kind::value,
                "the opening bet round(3 * base_unit, 2) is 0: no spin could move the balance, "
                "so the game would never end");
}

// An infinite goal and an infinite loss limit: no balance reaches the one or
// falls below the other, so only a float overflow could end the game.
bool without_bounds(Amount target, Amount loss_floor) noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return target.to_double() == infinity && loss_floor.to_double() == -infinity;
}

[[noreturn]] void game_without_bounds() {
    throw Error(Error::Kind::value,
                "initial_balance + goal is inf and initial_balance - max_loss is -inf: "
                "no balance could end the game, so it would never end");
}

}  // namespace

bool play_game(const Host& host, const GameSettings& settings) {
    const Amount target = settings.initial_balance + settings.goal;
    const Amount loss_floor = settings.initial_balance - settings.max_loss;
    const Stake opening = core::opening_stake(settings.base_unit);

    Amount balance = settings.initial_balance;
    Stake stake = opening;
    CoveredPockets winning_numbers;

    const bool unbounded = without_bounds(target, loss_floor);

    while (balance >= loss_floor + stake.bet_amount && balance < target) {
        if (stake.bet_amount == Amount::integer(0)) {
            never_ending_game();
        }
        if (unbounded) {
            game_without_bounds();
        }
        // A host whose spins run no Python code would otherwise hold off
        // Ctrl+C for as long as the games last.
        python::require_status(PyErr_CheckSignals());
        OwnedRef result = host.spin_wheel();
        balance = balance - stake.bet_amount;
        if (winning_numbers.covers(result.get())) {
            balance = balance + core::payout(stake);
            stake = opening;
            winning_numbers.reset();
            continue;
        }
        const Stake next = core::simulated_loss(stake, settings.base_unit);
        if (next.number_straights > stake.number_straights) {
            winning_numbers.add_three(host);
        }
        stake = next;
    }
    return balance >= target;
}

double success_percentage(const Host& host, const GameSettings& settings) {
    long long result = 0;
    for (int game = 0; game < repetition; ++game) {
        result += play_game(host, settings) ? 1 : 0;
    }
    // The integer product first, then real division, as the runtime computes
    // result * 100 / repetition.
    return static_cast<double>(result * 100) / static_cast<double>(repetition);
}

OwnedRef optimal_base_unit(const Host& host, PyObject* casino, PyObject* table, PyObject* currency,
                           PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    constexpr const char* entry_point = "Velmora_Optimal_Base_Unit";
    const Amount initial = to_amount(initial_balance, entry_point, "initial_balance");
    const Amount target_profit = to_amount(goal, entry_point, "goal");
    const Amount loss_limit = to_amount(max_loss, entry_point, "max_loss");

    python::print_line("Please wait while calculating the optimal base unit ...");

    OwnedRef base_units = host.corvanto(names().get_base_units, casino, table, currency);
    OwnedRef candidates = require(PyObject_GetIter(base_units.get()));
    std::vector<double> percentages;
    while (OwnedRef candidate = OwnedRef::steal(PyIter_Next(candidates.get()))) {
        const bool affordable = python::compare(candidate.get(), goal, Py_LE) &&
                                python::compare(candidate.get(), initial_balance, Py_LE) &&
                                python::compare(candidate.get(), max_loss, Py_LE);
        if (!affordable) {
            percentages.push_back(0.0);
            continue;
        }
        const GameSettings settings{to_amount(candidate.get(), "get_base_units", "base unit"), initial,
                                    target_profit, loss_limit};
        percentages.push_back(success_percentage(host, settings));
    }
    if (PyErr_Occurred() != nullptr) {
        throw python::ErrorAlreadySet();
    }
    if (percentages.empty()) {
        throw Error(Error::Kind::value, "max() iterable argument is empty");
    }

    // The first of the best figures: ties go to the earliest candidate.
    std::size_t index = 0;
    for (std::size_t position = 1; position < percentages.size(); ++position) {
        if (percentages[position] > percentages[index]) {
            index = position;
        }
    }
    // base_units[index], by the runtime's own subscription.
    OwnedRef position = require(PyLong_FromSize_t(index));
    OwnedRef chosen = require(PyObject_GetItem(base_units.get(), position.get()));
    OwnedRef max_percentage = require(PyFloat_FromDouble(percentages[index]));
    return require(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace velmora
