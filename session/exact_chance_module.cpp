// The offline session's own module exact_chance: the exact chance of a
// simulated game on a fair wheel, from the strategy's core. Built beside
// the session for it and the tests; never installed into a host, and never
// in the folder of the shipped modules.
//
//   of_game(base_unit, initial_balance, goal, max_loss, *, state_limit=10000000)
//
// returns a dict: "states" (the game's states (balance, losses in the
// cycle), or the limit it passed), "not_computed" (None, or why not), and
// "success" (probability 0 to 1), "final_balance" and "spins" (expected
// values), each None when not computed. A game that would never end is
// refused with a ValueError, as the game itself refuses it; Ctrl+C stops the
// computation with KeyboardInterrupt.
#include <string>

#include "exact_chance.hpp"
#include "python_amount.hpp"
#include "python_calls.hpp"
#include "python_errors.hpp"
#include "stake_schedule.hpp"

namespace {

using velmora::core::ExactChance;
using velmora::python::OwnedRef;

constexpr const char* function_name = "of_game";

void set_item(const OwnedRef& dict, const char* key, const OwnedRef& value) {
    velmora::python::require_status(PyDict_SetItemString(dict.get(), key, value.get()));
}

OwnedRef figure(const ExactChance& chance, double value) {
    return chance.answer == ExactChance::Answer::computed ? velmora::python::real(value) : velmora::python::none();
}

OwnedRef answer_of(const ExactChance& chance) {
    OwnedRef dict = velmora::python::require(PyDict_New());
    set_item(dict, "states", velmora::python::integer_of_size(chance.states));
    switch (chance.answer) {
        case ExactChance::Answer::computed:
            set_item(dict, "not_computed", velmora::python::none());
            break;
        case ExactChance::Answer::too_many_states:
            set_item(dict, "not_computed", velmora::python::text("more than " + std::to_string(chance.states) +
                                                                   " states"));
            break;
        case ExactChance::Answer::unsettled:
            set_item(dict, "not_computed",
                     velmora::python::text("the figures of cycles that lead back to one another did not settle"));
            break;
        case ExactChance::Answer::bets_stay_zero:
        case ExactChance::Answer::without_bounds:
            throw velmora::Error(velmora::Error::Kind::runtime, "a refused game has no figures");
    }
    set_item(dict, "success", figure(chance, chance.success));
    set_item(dict, "final_balance", figure(chance, chance.final_balance));
    set_item(dict, "spins", figure(chance, chance.spins));
    return dict;
}

PyObject* of_game(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return velmora::python::guarded([&] {
        static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "state_limit", nullptr};
        PyObject* amounts[4] = {};
        auto state_limit = static_cast<Py_ssize_t>(velmora::core::exact_chance_state_limit);
        // The runtime's parser, for the keyword-only limit with its default
        // that the binder of the shipped modules has no need of. Its 3.12
        // signature takes the keywords as char**; it only reads them.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
        if (PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|$n:of_game", const_cast<char**>(keywords), &amounts[0],
                                        &amounts[1], &amounts[2], &amounts[3], &state_limit) == 0) {
            throw velmora::python::ErrorAlreadySet();
        }
        if (state_limit < 1) {
            throw velmora::Error(velmora::Error::Kind::value, "of_game(): state_limit must be at least 1");
        }
        const velmora::core::GameAmounts game{velmora::to_amount(amounts[0], function_name, "base_unit"),
                                              velmora::to_amount(amounts[1], function_name, "initial_balance"),
                                              velmora::to_amount(amounts[2], function_name, "goal"),
                                              velmora::to_amount(amounts[3], function_name, "max_loss")};
        // Ctrl+C and other signals: their handlers run at every pause, and
        // an error of theirs ends the computation.
        const auto pause = [] { velmora::python::check_signals(); };
        ExactChance chance;
        try {
            chance = velmora::core::exact_chance(game, static_cast<std::size_t>(state_limit), pause);
        } catch (const velmora::core::ResultOutOfRange& error) {
            throw velmora::Error(velmora::Error::Kind::overflow, std::string(function_name) + "(): " + error.what());
        }
        if (chance.answer == ExactChance::Answer::bets_stay_zero) {
            velmora::refuse_zero_bets(function_name, game.base_unit, velmora::core::Play::simulated);
        }
        if (chance.answer == ExactChance::Answer::without_bounds) {
            throw velmora::Error(velmora::Error::Kind::value,
                                 std::string(function_name) +
                                     "(): initial_balance + goal is inf and initial_balance - max_loss is -inf: "
                                     "no balance could end the game, so it would never end");
        }
        return answer_of(chance);
    });
}

PyMethodDef exact_chance_methods[] = {  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
    {"of_game", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(of_game)), METH_VARARGS | METH_KEYWORDS,
     "of_game(base_unit, initial_balance, goal, max_loss, *, state_limit=10000000)\n--\n\n"
     "The exact chance of a simulated game on a fair single-zero wheel, with its expected final balance and "
     "number of spins."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef exact_chance_module = {  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
    PyModuleDef_HEAD_INIT, "exact_chance", "The exact chance of a simulated game, for the offline session.", 0,
    exact_chance_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_exact_chance() { return PyModuleDef_Init(&exact_chance_module); }
