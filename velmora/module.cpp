// The Velmora module: its load, and the binding of its four entry points.
//
// Loading binds the host modules and the runtime facilities the strategy
// uses; every operation on them is looked up by name when it is used. What
// the module keeps between calls lives in state.hpp (its load, the host's
// names, the entry points' parameters) and beside each play's units
// (live/live_state.hpp, simulated/simulated_state.hpp), all made here at
// load; a call's own state lives in its locals.
// Binding takes the arguments as a Python function of the same parameters
// takes them (signature.hpp), converts the amounts that simulated play
// needs, and prints the progress lines; the bodies live in their own units.
#include "python_calls.hpp"

#include <string>
#include <utility>

#include "host.hpp"
#include "live/live_state.hpp"
#include "live/play.hpp"
#include "method_table.hpp"
#include "python_amount.hpp"
#include "signature.hpp"
#include "simulated/random_draw.hpp"
#include "simulated/simulated_state.hpp"
#include "simulated/simulator.hpp"
#include "state.hpp"

namespace {

using velmora::GameHost;
using velmora::GameSettings;
using velmora::python::BorrowedRef;
using velmora::python::guarded;
using velmora::python::OwnedRef;
using velmora::python::Signature;

velmora::python::SingleLoad& single_load() { return velmora::state().loaded; }

const velmora::EntryPointSignatures& signatures() { return velmora::tables().signatures; }

// --- Binding ---------------------------------------------------------------

// Binds the four amounts of a simulated game, then converts them.
GameSettings bind_game(const Signature<4>& signature, PyObject* args, PyObject* kwargs) {
    const auto amounts = signature.bind(args, kwargs);
    const char* entry_point = signature.operation();
    using velmora::to_amount;
    return GameSettings{to_amount(amounts[0], entry_point, "base_unit"),
                        to_amount(amounts[1], entry_point, "initial_balance"),
                        to_amount(amounts[2], entry_point, "goal"), to_amount(amounts[3], entry_point, "max_loss"),
                        entry_point};
}

// Runs the body of an entry point, as guarded does; an integer result out of
// the amount range is refused with the entry point's name in front.
template <typename Body>
PyObject* run_entry_point(const char* entry_point, Body&& body) {
    return guarded([&] {
        try {
            return body();
        } catch (const velmora::core::ResultOutOfRange& error) {
            throw velmora::Error(velmora::Error::Kind::overflow, std::string(entry_point) + "(): " + error.what());
        }
    });
}

// --- Entry points ----------------------------------------------------------

PyObject* Velmora_Strategy(PyObject* module, PyObject* args, PyObject* kwargs) {
    return run_entry_point("Velmora_Strategy", [&] {
        const auto passed = signatures().strategy.bind(args, kwargs);
        // Held for the whole play, as a Python function holds its parameters.
        auto held = [&passed](std::size_t index) { return passed[index].own(); };
        const velmora::LiveArguments arguments{held(0), held(1), held(2), held(3), held(4), held(5),
                                               held(6), held(7), held(8), held(9), held(10)};
        return velmora::play_live(velmora::Host(module), arguments);
    });
}

PyObject* Velmora_Simulator(PyObject* module, PyObject* args, PyObject* kwargs) {
    return run_entry_point("Velmora_Simulator", [&] {
        const GameSettings settings = bind_game(signatures().simulator, args, kwargs);
        velmora::SpinPauses pauses;
        const bool won = velmora::play_game(GameHost(module), settings, pauses);
        const velmora::SimulatedTables& outcomes = velmora::simulated_tables();
        return BorrowedRef((won ? outcomes.yes : outcomes.no).get()).own();
    });
}

PyObject* Velmora_Percentage(PyObject* module, PyObject* args, PyObject* kwargs) {
    return run_entry_point("Velmora_Percentage", [&] {
        const GameSettings settings = bind_game(signatures().percentage, args, kwargs);
        const GameHost host(module);
        velmora::python::print_line("Please wait while calculating the probability ...");
        return velmora::python::real(velmora::success_percentage(host, settings));
    });
}

PyObject* Velmora_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs) {
    return run_entry_point("Velmora_Optimal_Base_Unit", [&] {
        const auto passed = signatures().optimal_base_unit.bind(args, kwargs);
        // Held for the whole search, as a Python function holds its parameters.
        OwnedRef casino = passed[0].own();
        OwnedRef table = passed[1].own();
        OwnedRef currency = passed[2].own();
        OwnedRef initial_balance = passed[3].own();
        OwnedRef goal = passed[4].own();
        OwnedRef max_loss = passed[5].own();

        constexpr const char* entry_point = "Velmora_Optimal_Base_Unit";
        using velmora::to_amount;
        const velmora::core::Amount initial_balance_amount = to_amount(initial_balance, entry_point, "initial_balance");
        const velmora::core::Amount goal_amount = to_amount(goal, entry_point, "goal");
        const velmora::core::Amount max_loss_amount = to_amount(max_loss, entry_point, "max_loss");
        const velmora::SearchSettings settings{std::move(initial_balance), std::move(goal), std::move(max_loss),
                                               initial_balance_amount, goal_amount, max_loss_amount};
        const GameHost host(module);
        OwnedRef Corvanto = velmora::bound_module(module, velmora::names().Corvanto);

        velmora::python::print_line("Please wait while calculating the optimal base unit ...");
        OwnedRef base_units =
            velmora::python::call_method(Corvanto, velmora::names().get_base_units, casino, table, currency);
        return velmora::optimal_base_unit(host, base_units, settings);
    });
}

// Entry points carry no documentation text, only a text signature: the
// runtime shows it to inspect.signature() and help() and leaves __doc__ None.
// Every parameter may be given by position or by keyword.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the runtime takes the table non-const.
PyMethodDef velmora_methods[] = {
    {"Velmora_Strategy", velmora::python::as_method(Velmora_Strategy), METH_VARARGS | METH_KEYWORDS,
     "Velmora_Strategy($module, casino, table, currency, base_unit, initial_balance, goal, max_loss, number, "
     "to_addr, version, liveStats)\n--\n\n"},
    {"Velmora_Simulator", velmora::python::as_method(Velmora_Simulator), METH_VARARGS | METH_KEYWORDS,
     "Velmora_Simulator($module, base_unit, initial_balance, goal, max_loss)\n--\n\n"},
    {"Velmora_Percentage", velmora::python::as_method(Velmora_Percentage), METH_VARARGS | METH_KEYWORDS,
     "Velmora_Percentage($module, base_unit, initial_balance, goal, max_loss)\n--\n\n"},
    {"Velmora_Optimal_Base_Unit", velmora::python::as_method(Velmora_Optimal_Base_Unit), METH_VARARGS | METH_KEYWORDS,
     "Velmora_Optimal_Base_Unit($module, casino, table, currency, initial_balance, goal, max_loss)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// --- Load ------------------------------------------------------------------

// Whether a module of the load is one of the host application's own.
bool is_host_module(const velmora::python::Name& name) {
    const velmora::Names& all = velmora::names();
    return &name == &all.Corvanto || &name == &all.Percentages || &name == &all.Live_Graph;
}

// Imports a module of the load. When the import fails, its own error goes on
// with a note (PEP 678) that says which module needed it, since nothing in
// the traceback of a load from C names Velmora. A note that cannot be added
// leaves the error as it was.
OwnedRef import_bound(const velmora::python::Name& name) {
    PyObject* bound = PyImport_Import(name.get());
    if (bound == nullptr) {
        static const velmora::python::Name add_note("add_note");
        velmora::python::PendingError error = velmora::python::PendingError::fetch();
        velmora::python::caught([&] {
            OwnedRef note = velmora::python::require(
                PyUnicode_FromFormat("Velmora binds the %smodule '%U' at load; see docs/host-contract.md",
                                     is_host_module(name) ? "host " : "", name.get()));
            velmora::python::call_method(BorrowedRef(error.exception()), add_note, note);
        });  // dropped: the import's own error is the one to report
        error.rethrow();
    }
    return OwnedRef::steal(bound);
}

// Makes what the module keeps, binds the modules, prepares the draw, then
// defines the entry points and the version; the functions are added here,
// not through m_methods (single_load.hpp). Whatever fails here fails the
// import with its error.
void load(PyObject* module) {
    velmora::make_tables();
    velmora::make_live_texts();
    velmora::make_simulated_tables();
    for (const auto bound_module : velmora::bound_modules) {
        const velmora::python::Name& name = velmora::names().*bound_module;
        OwnedRef bound = import_bound(name);
        // A submodule is reached through its package, which binds it.
        if (bound_module != &velmora::Names::tkinter_messagebox) {
            velmora::python::require_status(PyObject_SetAttr(module, name.get(), bound.get()));
        }
    }
    velmora::prepare_random_draw();
    velmora::python::add_functions(module, velmora_methods);
    OwnedRef version = velmora::python::text(VELMORA_VERSION);
    velmora::python::require_status(PyModule_AddObjectRef(module, "__version__", version.get()));
}

}  // namespace

PyMODINIT_FUNC PyInit_Velmora() { return velmora::python::SingleLoadModule<single_load, load>::init("Velmora"); }
