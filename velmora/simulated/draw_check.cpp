// The looks of the draw's guard, in the order a call of sample meets what
// they look at.
#include "simulated/draw_check.hpp"

#include <utility>

#include "simulated/simulated_state.hpp"

namespace velmora {

using Reason = WhyNot::Reason;

namespace {

// What a lookup on an instance of `type` starts from: the first entry for
// `name` along the class's MRO, read from the namespaces without calling a
// descriptor; null when there is none.
PyObject* found_on_class(PyTypeObject* type, PyObject* name) {
    // The MRO is borrowed from the type and is null until the type is ready, which ends the search
    // as not found.
    PyObject* mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) {
        return nullptr;
    }
    for (Py_ssize_t at = 0; at < PyTuple_GET_SIZE(mro); ++at) {
        PyObject* base = PyTuple_GET_ITEM(mro, at);
        if (!PyType_Check(base)) {
            return nullptr;
        }
        // PyType_GetDict gives a new reference, released at the end of each turn of the loop.
        const python::OwnedRef namespace_dict =
            python::OwnedRef::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        PyObject* found = namespace_dict ? PyDict_GetItemWithError(namespace_dict.get(), name) : nullptr;
        // A null from the lookup means either a missing key or a failed lookup; only the error
        // indicator tells them apart, so it is checked before the search moves on to the next
        // base.
        python::require_no_error();
        if (found != nullptr) {
            // Held by the namespace, which the class holds.
            return found;
        }
    }
    return nullptr;
}

// What LOAD_GLOBAL finds for `name` in the code of the two functions.
PyObject* resolve_global(const DrawSnapshot& snapshot, PyObject* name) {
    // The result is borrowed from whichever dict held it. Null means that neither has the name,
    // which still matches a snapshot entry whose at_load is empty.
    PyObject* found = PyDict_GetItemWithError(snapshot.globals.get(), name);
    python::require_no_error();
    if (found == nullptr) {
        found = PyDict_GetItemWithError(snapshot.builtins.get(), name);
        python::require_no_error();
    }
    return found;
}

// {"counts": None} passes; an empty dict or one with a second key fails on size, and a single key
// of another name gives a null that is not Py_None.
bool keyword_defaults_are_stock(PyObject* kwdefaults) {
    if (kwdefaults == nullptr || !PyDict_CheckExact(kwdefaults) || PyDict_GET_SIZE(kwdefaults) != 1) {
        return false;
    }
    PyObject* counts = PyDict_GetItemWithError(kwdefaults, guard_names().counts.get());
    python::require_no_error();
    return counts == Py_None;
}

}  // namespace

std::string text_of(PyObject* name) {
    const char* utf8 = PyUnicode_AsUTF8(name);
    // Must come before the return: building a std::string from the null of a failed conversion is
    // undefined.
    python::require_no_error();
    return utf8;
}

// Stops at the first look that fails, so the reason names only that one. Objects are compared by
// identity: an equal but distinct code object counts as a change.
std::optional<WhyNot> shared_why_not(const DrawSnapshot& snapshot) {
    if (PyFunction_GET_CODE(snapshot.sample.get()) != snapshot.sample_code.get()) {
        return WhyNot{Reason::sample_runs_other_code};
    }
    if (PyFunction_GET_DEFAULTS(snapshot.sample.get()) != nullptr) {
        return WhyNot{Reason::sample_has_defaults};
    }
    if (!keyword_defaults_are_stock(PyFunction_GET_KW_DEFAULTS(snapshot.sample.get()))) {
        return WhyNot{Reason::sample_keyword_defaults};
    }
    for (std::size_t index = 0; index < snapshot.global_name_count; ++index) {
        const DrawSnapshot::GlobalName& global = snapshot.global_names.at(index);
        if (resolve_global(snapshot, global.name.get()) != global.at_load.get()) {
            return WhyNot{Reason::global_rebound, text_of(global.name.get())};
        }
    }
    auto* type = reinterpret_cast<PyTypeObject*>(snapshot.random_class.get());
    // Defining __getattribute__ or __getattr__ on the class replaces this slot. The MRO walk below
    // foretells what a lookup finds only while the generic one is in use.
    if (type->tp_getattro != PyObject_GenericGetAttr) {
        return WhyNot{Reason::class_own_lookup};
    }
    for (const auto& [name, stock] : {std::pair{&guard_names().randbelow, snapshot.randbelow.get()},
                                      std::pair{&guard_names().getrandbits, snapshot.getrandbits.get()}}) {
        // The first entry along the MRO wins, so a getrandbits added to random.Random itself is
        // found before the inherited one and fails here.
        if (found_on_class(type, name->get()) != stock) {
            return WhyNot{Reason::class_method_not_stock, text_of(name->get())};
        }
    }
    if (PyFunction_GET_CODE(snapshot.randbelow.get()) != snapshot.randbelow_code.get()) {
        return WhyNot{Reason::randbelow_runs_other_code};
    }
    if (PyFunction_GET_DEFAULTS(snapshot.randbelow.get()) != nullptr ||
        PyFunction_GET_KW_DEFAULTS(snapshot.randbelow.get()) != nullptr) {
        return WhyNot{Reason::randbelow_has_defaults};
    }
    return std::nullopt;
}

// Functions and method descriptors are not data descriptors, so an entry in the instance's dict
// wins over the class's. Presence alone is enough for a reason, whatever the value.
std::optional<WhyNot> generator_why_not(PyObject* attributes) {
    for (const Name* name : {&guard_names().randbelow, &guard_names().getrandbits}) {
        if (python::require_status(PyDict_Contains(attributes, name->get())) != 0) {
            return WhyNot{Reason::generator_own_method, text_of(name->get())};
        }
    }
    return std::nullopt;
}

}  // namespace velmora
