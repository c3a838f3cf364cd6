// The module object of an extension module that loads once per process.
//
// A multi-phase module is created and executed afresh by every import that
// finds it missing from sys.modules. To load once, the create slot hands back
// the module as first loaded. The runtime then drops that module's pointer to
// its (empty) state block, allocates a new block, adds m_methods again and
// runs the exec slot again. So such a module keeps m_methods NULL and adds
// its functions in exec, uses m_size 0, and begins its exec slot with
// `reloading()`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python_refs.hpp"

namespace velmora::python {

class SingleLoad {
public:
    // The create slot: the module already loaded, or else a new module with
    // the name that the import gives. Only the main interpreter may load it:
    // a module held for the life of the process must not belong to an
    // interpreter that may end first. The runtime refuses isolated
    // subinterpreters by the module's Py_mod_multiple_interpreters slot; this
    // refuses legacy ones as well.
    PyObject* create(PyObject* spec) noexcept {
        OwnedRef name = OwnedRef::steal(PyObject_GetAttrString(spec, "name"));
        if (!name) {
            return nullptr;
        }
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
            PyErr_Format(PyExc_ImportError, "%U can be loaded only in the main interpreter", name.get());
            return nullptr;
        }
        if (m_module == nullptr) {
            return PyModule_NewObject(name.get());
        }
        return Py_NewRef(m_module);
    }

    // The start of the exec slot: true when `module` is the one already
    // loaded, and the slot must return at once. Frees the state block that
    // the runtime forgot, so that imports again leak nothing.
    bool reloading(PyObject* module) noexcept {
        if (module != m_module) {
            return false;
        }
        void* marker = PyModule_GetState(module);
        if (marker != m_state_marker) {
            PyMem_Free(m_state_marker);
            m_state_marker = marker;
        }
        return true;
    }

    // The end of a successful exec slot: keeps the module for the life of
    // the process.
    void remember(PyObject* module) noexcept {
        m_module = Py_NewRef(module);
        m_state_marker = PyModule_GetState(module);
    }

private:
    PyObject* m_module = nullptr;
    void* m_state_marker = nullptr;
};

}  // namespace velmora::python
