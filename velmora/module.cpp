// The Velmora module: its load and the binding of its four entry points.
//
// Loading binds the host modules and the runtime facilities the strategy
// uses; every operation on them is looked up by name when it is used. The
// module keeps no state between calls.
#include "python_refs.hpp"

#include "host.hpp"
#include "live_play.hpp"
#include "python_amount.hpp"
#include "simulator.hpp"
#include "single_load.hpp"

#include <cstring>

namespace {

using velmora::GameSettings;
using velmora::Host;
using velmora::python::guarded;
using velmora::python::OwnedRef;

// The module as first loaded, kept for the life of the process: it loads
// once per process, in the main interpreter only.
velmora::python::SingleLoad loaded;

// --- Entry points ----------------------------------------------------------

// Binds the four amounts of a simulated game with the runtime's argument
// rules (`format` names the entry point), then converts them. A refused
// binding leaves its error set.
GameSettings bind_game(PyObject* args, PyObject* kwargs, const char* format, const char* entry_point) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", nullptr};
    PyObject* base_unit = nullptr;
    PyObject* initial_balance = nullptr;
    PyObject* goal = nullptr;
    PyObject* max_loss = nullptr;
    if (PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &base_unit,
                                    &initial_balance, &goal, &max_loss) == 0) {
        throw velmora::python::ErrorAlreadySet();
    }
    using velmora::to_amount;
    return GameSettings{to_amount(base_unit, entry_point, "base_unit"),
                        to_amount(initial_balance, entry_point, "initial_balance"),
                        to_amount(goal, entry_point, "goal"), to_amount(max_loss, entry_point, "max_loss")};
}

PyObject* Velmora_Strategy(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"casino", "table", "currency", "base_unit", "initial_balance", "goal",
                                     "max_loss", "number", "to_addr", "version", "liveStats", nullptr};
    velmora::LiveArguments arguments{};
    if (PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOOOO:Velmora_Strategy", const_cast<char**>(keywords),
                                    &arguments.casino, &arguments.table, &arguments.currency,
                                    &arguments.base_unit, &arguments.initial_balance, &arguments.goal,
                                    &arguments.max_loss, &arguments.number, &arguments.to_addr,
                                    &arguments.version, &arguments.liveStats) == 0) {
        return nullptr;
    }
    return guarded([&] { return velmora::play_live(Host(module), arguments); });
}

PyObject* Velmora_Simulator(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const GameSettings settings = bind_game(args, kwargs, "OOOO:Velmora_Simulator", "Velmora_Simulator");
        const bool won = velmora::play_game(Host(module), settings);
        return velmora::python::require(PyUnicode_FromString(won ? "yes" : "no"));
    });
}

PyObject* Velmora_Percentage(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const GameSettings settings = bind_game(args, kwargs, "OOOO:Velmora_Percentage", "Velmora_Percentage");
        const Host host(module);
        velmora::python::print_line("Please wait while calculating the probability ...");
        return velmora::python::require(PyFloat_FromDouble(velmora::success_percentage(host, settings)));
    });
}

PyObject* Velmora_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"casino", "table", "currency", "initial_balance", "goal", "max_loss", nullptr};
    PyObject* casino = nullptr;
    PyObject* table = nullptr;
    PyObject* currency = nullptr;
    PyObject* initial_balance = nullptr;
    PyObject* goal = nullptr;
    PyObject* max_loss = nullptr;
    if (PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO:Velmora_Optimal_Base_Unit", const_cast<char**>(keywords),
                                    &casino, &table, &currency, &initial_balance, &goal, &max_loss) == 0) {
        return nullptr;
    }
    return guarded([&] {
        return velmora::optimal_base_unit(Host(module), casino, table, currency, initial_balance, goal, max_loss);
    });
}

// Entry points carry no documentation text.
PyMethodDef velmora_methods[] = {
    {"Velmora_Strategy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Velmora_Strategy)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Velmora_Simulator", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Velmora_Simulator)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Velmora_Percentage", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Velmora_Percentage)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Velmora_Optimal_Base_Unit",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Velmora_Optimal_Base_Unit)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// --- Load ------------------------------------------------------------------

PyObject* velmora_create(PyObject* spec, PyModuleDef* /*definition*/) { return loaded.create(spec); }

int velmora_exec(PyObject* module) {
    if (loaded.reloading(module)) {
        return 0;
    }
    for (const char* name : velmora::bound_modules) {
        OwnedRef bound = OwnedRef::steal(PyImport_ImportModule(name));
        if (!bound) {
            return -1;
        }
        // A submodule is reached through its package, which binds it.
        if (std::strchr(name, '.') == nullptr && PyModule_AddObjectRef(module, name, bound.get()) < 0) {
            return -1;
        }
    }
    if (PyModule_AddFunctions(module, velmora_methods) < 0) {
        return -1;
    }
    loaded.remember(module);
    return 0;
}

PyModuleDef_Slot velmora_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(velmora_create)},
    {Py_mod_exec, reinterpret_cast<void*>(velmora_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr}};

// The functions are added by the exec slot, not through m_methods, which the
// runtime would add afresh to a module handed back by the create slot.
PyModuleDef velmora_module = {
    PyModuleDef_HEAD_INIT, "Velmora", nullptr, 0, nullptr, velmora_slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_Velmora() { return PyModuleDef_Init(&velmora_module); }
