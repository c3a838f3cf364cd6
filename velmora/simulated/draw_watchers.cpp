// The watchers of simulated play: the draw's guard and the kept lookups of
// random.sample and Percentages.spin_wheel. The runtime calls each only for
// the dicts and the type that it watches, which are what the draw and the
// spin read. The runtime has few dict watchers (8 per interpreter), so all
// the watched dicts share one.
#include "simulated/draw_guard.hpp"

#include "simulated/simulated_state.hpp"

namespace velmora {

namespace {

// A watcher's id, or -1 when the runtime has none left.
template <typename Add>
int watcher_id(Add&& add) {
    int id = -1;
    const auto failed = python::failure_of_type(PyExc_Exception, [&] { id = python::require_status(add()); });
    return failed ? -1 : id;
}

}  // namespace

void DrawGuard::add_watchers() {
    // Once per process, whatever the loads: the runtime has few of each.
    if (m_dict_watcher < 0) {
        m_dict_watcher = watcher_id([] { return PyDict_AddWatcher(on_dict_event); });
    }
    if (m_type_watcher < 0) {
        m_type_watcher = watcher_id([] { return PyType_AddWatcher(on_type_event); });
    }
}

bool DrawGuard::watch(PyObject* dict) {
    return m_dict_watcher >= 0 && watcher_id([&] { return PyDict_Watch(m_dict_watcher, dict); }) == 0;
}

bool DrawGuard::watch_shared() {
    // The type watcher hears of a change to the class only while it has a
    // valid version tag, so the look is kept only when it has one.
    return m_type_watcher >= 0 && watch(m_snapshot.globals.get()) && watch(m_snapshot.builtins.get()) &&
           watch(PyFunction_GET_KW_DEFAULTS(m_snapshot.sample.get())) &&
           PyUnstable_Type_AssignVersionTag(reinterpret_cast<PyTypeObject*>(m_snapshot.random_class.get())) != 0;
}

// The watchers only forget: they run inside the runtime's change, where no
// Python code may run and no error may be raised.
int DrawGuard::on_dict_event(PyDict_WatchEvent /*event*/, PyObject* dict, PyObject* /*key*/, PyObject* /*value*/) {
    DrawGuard& guard = simulated_state().draw_guard;
    if (dict == guard.m_snapshot.globals.get() || dict == guard.m_snapshot.builtins.get()) {
        guard.m_shared_checked = false;
    }
    if (dict == guard.m_kwdefaults.get()) {
        guard.m_shared_checked = false;
        guard.m_kwdefaults = nullptr;
    }
    guard.m_sample_lookup.forget(dict);
    simulated_state().spin_wheel_lookup.forget(dict);
    if (dict == guard.m_attributes.get()) {
        guard.m_attributes = nullptr;
    }
    return 0;
}

int DrawGuard::on_type_event(PyTypeObject* /*type*/) {
    simulated_state().draw_guard.m_shared_checked = false;
    return 0;
}

}  // namespace velmora
