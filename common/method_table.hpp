// Entries of a module's method table.
#pragma once

#include "python_refs.hpp"

namespace velmora::python {

// A function bound with METH_VARARGS | METH_KEYWORDS, as the PyCFunction that
// a method table entry holds. The runtime calls it back with the three
// arguments its flags promise. The detour through void (*)() is the one
// function pointer cast that -Wcast-function-type accepts.
inline PyCFunction as_method(PyCFunctionWithKeywords function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace velmora::python
