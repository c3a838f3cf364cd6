// The load of an extension module that loads once per process: its create
// and exec slots and its definition, the same for both modules.
//
// A multi-phase module is created and executed afresh by every import that
// finds it missing from sys.modules. To load once, the create slot hands back
// the module as first loaded. The runtime then drops that module's pointer to
// its (empty) state block, allocates a new block, adds m_methods again and
// runs the exec slot again. So such a module keeps m_methods NULL and adds
// its functions in its load, uses m_size 0 (the runtime refuses -1, no state
// block at all, for a multi-phase module), and its exec slot returns at once
// for the module already loaded.
#pragma once

#include "python_errors.hpp"
#include "python_refs.hpp"

#include <optional>
#include <utility>

namespace velmora::python {

// Tables that a module's load makes and keeps for the life of the process:
// empty until the exec slot makes them, where a failure fails the import,
// and made again by a load after a failed one. Holding them calls nothing of
// the runtime, so the create slot may reach the state they are part of
// before anything can fail.
template <typename Tables>
class LoadTables {
public:
    void make() {
        if (!m_tables) {
            m_tables.emplace();
        }
    }
    // Once the load has made them.
    [[nodiscard]] const Tables& get() const noexcept { return *m_tables; }

private:
    std::optional<const Tables> m_tables;
};

class SingleLoad {
public:
    // The create slot: the module already loaded, or else a new module with
    // the name that the import gives. Only the main interpreter may load it:
    // a module held for the life of the process must not belong to an
    // interpreter that may end first. The runtime refuses isolated
    // subinterpreters by the module's Py_mod_multiple_interpreters slot; this
    // refuses legacy ones as well.
    PyObject* create(PyObject* spec) {
        return guarded([&] {
            OwnedRef name = require(PyObject_GetAttrString(spec, "name"));
            if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
                PyErr_Format(PyExc_ImportError, "%U can be loaded only in the main interpreter", name.get());
                throw ErrorAlreadySet();
            }
            if (!m_module) {
                return require(PyModule_NewObject(name.get()));
            }
            return OwnedRef::add(m_module.get());
        });
    }

    // The exec slot: runs `load(module)` for a new module and keeps the
    // module for the life of the process once it has loaded; returns at
    // once for the module already loaded.
    template <typename Load>
    int exec(PyObject* module, Load&& load) {
        if (module == m_module.get()) {
            forget_state_block(module);
            return 0;
        }
        return guarded_status([&] {
            std::forward<Load>(load)(module);
            m_module = ProcessRef::keep(OwnedRef::add(module));
            m_state_block = PyModule_GetState(module);
        });
    }

private:
    // Frees the state block that the runtime forgot when it handed the
    // module to the exec slot again, so that imports again leak nothing.
    // This relies on what the runtime does and does not document: it drops
    // its pointer to the block of a module that a create slot hands back,
    // without freeing it, and gives the module a new block from PyMem_Malloc.
    // A runtime that kept the block would show it here, and nothing is
    // freed; HACKING.md lists this reliance beside the runtime's private
    // names, and the tests of an import again hold it to that.
    void forget_state_block(PyObject* module) noexcept {
        void* block = PyModule_GetState(module);
        if (block != m_state_block) {
            PyMem_Free(m_state_block);
            m_state_block = block;
        }
    }

    ProcessRef m_module;
    // The module's state block, as the last exec slot saw it: an empty block
    // of the runtime's, not a reference.
    void* m_state_block = nullptr;
};

// The slots and definition of a module that loads once: `loaded` gives the
// process's SingleLoad of the module, and `load` runs the first load.
// `loaded` is called in the create slot, before anything can fail: it must
// call nothing of the runtime. Whatever may fail belongs in `load`.
template <SingleLoad& (*loaded)(), void (*load)(PyObject* module)>
class SingleLoadModule {
public:
    // What PyInit_<name> returns. The definition lives as long as the
    // process, as the runtime requires; the runtime takes it and its slot
    // table as mutable.
    static PyObject* init(const char* name) noexcept {
        static PyModuleDef_Slot slots[] = {
            {Py_mod_create, reinterpret_cast<void*>(create)},
            {Py_mod_exec, reinterpret_cast<void*>(exec)},
            {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
            {0, nullptr}};
        static PyModuleDef definition = {
            PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
        return PyModuleDef_Init(&definition);
    }

private:
    static PyObject* create(PyObject* spec, PyModuleDef* /*definition*/) { return loaded().create(spec); }
    static int exec(PyObject* module) { return loaded().exec(module, load); }
};

// Adds a module's functions (a method table closed by a sentinel), in its load.
inline void add_functions(BorrowedRef module, PyMethodDef* functions) {
    require_status(PyModule_AddFunctions(module.get(), functions));
}

}  // namespace velmora::python
