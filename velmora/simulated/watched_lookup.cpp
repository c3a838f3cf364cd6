// The lookup that a watched namespace keeps.
#include "simulated/watched_lookup.hpp"

namespace velmora {

using python::OwnedRef;

bool WatchedLookup::holds(PyObject* namespace_dict, const python::Name& name, PyObject* found) {
    // A lookup error here is dropped: the lookup is then not kept, and the
    // next use looks up again.
    bool held = false;
    static_cast<void>(python::failure_of_type(PyExc_Exception, [&] {
        PyObject* in_namespace = PyDict_GetItemWithError(namespace_dict, name.get());
        python::require_no_error();
        held = in_namespace == found;
    }));
    return held;
}

void WatchedLookup::keep(PyObject* module, PyObject* namespace_dict, PyObject* found) {
    if (module != m_module.get()) {
        // Released here, outside any watcher, where dropping a module is safe.
        const OwnedRef earlier = m_module.replace(OwnedRef::add(module));
    }
    m_dict = namespace_dict;
    m_found = found;
}

}  // namespace velmora
