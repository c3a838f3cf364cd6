// A lookup of one attribute on a plain module, kept until the module's
// namespace changes: the lookups of random.sample and Percentages.spin_wheel
// that simulated games make at every draw and every spin.
#pragma once

#include "host.hpp"

namespace velmora {

// A plain module finds its attributes in its namespace, which can never be
// swapped for another dict: while that dict has not changed since the
// lookup, and the module's class is still exactly the module type, a
// lookup now finds what it found then. The process's one dict watcher
// (draw_watchers.cpp) tells forget() of every change to the dict, so an
// unchanged module costs a pointer test; a host that rebinds the name,
// writes anything into the namespace or gives the module another class
// gets a fresh lookup at the next use.
class WatchedLookup {
public:
    // What a lookup on `module` would find now, while kept; else null.
    // Borrowed from the watched namespace: good until Python code next
    // runs, so a caller that runs Python code holds it first.
    [[nodiscard]] PyObject* kept(PyObject* module) const noexcept {
        return module == m_module.get() && PyModule_CheckExact(module) ? m_found.get() : nullptr;
    }

    // module.<name>, looked up now; kept when `module` is a plain module
    // whose namespace holds what was found and `watch(namespace)` watches it.
    template <typename Watch>
    python::OwnedRef look_up(PyObject* module, const python::Name& name, Watch&& watch) {
        python::OwnedRef found = python::attribute(module, name);
        m_found = {};
        if (PyModule_CheckExact(module)) {
            PyObject* namespace_dict = PyModule_GetDict(module);
            if (holds(namespace_dict, name, found.get()) && watch(namespace_dict)) {
                keep(module, namespace_dict, found.get());
            }
        }
        return found;
    }

    // The dict watcher's word that `dict` changed (or goes): no Python code
    // runs here and nothing is raised.
    void forget(PyObject* dict) noexcept {
        if (dict == m_dict.get()) {
            m_found = {};
        }
    }

private:
    static bool holds(PyObject* namespace_dict, const python::Name& name, PyObject* found);
    void keep(PyObject* module, PyObject* namespace_dict, PyObject* found);

    // The module of the last lookup kept, a strong reference held until
    // another module's is kept, so that its address stays its own (the
    // state of the process has nothing to tear down; see state.hpp); its
    // namespace, and what that held, borrowed; null once the namespace changed.
    python::ProcessRef m_module;
    python::BorrowedRef m_dict;
    python::BorrowedRef m_found;
};

}  // namespace velmora
