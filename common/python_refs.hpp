// Owned and borrowed Python references, and the bridge for errors in flight.
//
// The rules, kept everywhere in the project:
//  - OwnedRef holds one strong reference and drops it in its destructor. It is
//    move-only. OwnedRef::steal(p) takes over a new reference (what most C-API
//    calls return); OwnedRef::add(p) takes a fresh one on a borrowed pointer;
//    release() hands the reference back to the C API.
//  - A borrowed reference is a plain PyObject*; it never touches the count
//    and must not outlive whoever owns the object.
//  - A failing C-API call has set a Python error. require() turns that into
//    ErrorAlreadySet, which unwinds to the function Python called. There
//    guarded() leaves the error set and returns nullptr, so no C++ exception
//    ever crosses into the interpreter.
//  - Wrapper types stay out of C callback signatures: slots and methods take
//    and return raw PyObject*.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <utility>

#include "error.hpp"

namespace velmora::python {

// A Python error is set and the current C++ call must unwind to the boundary.
class ErrorAlreadySet : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "Python error already set"; }
};

class OwnedRef {
public:
    OwnedRef() noexcept = default;

    static OwnedRef steal(PyObject* object) noexcept { return OwnedRef(object); }
    static OwnedRef add(PyObject* object) noexcept {
        Py_XINCREF(object);
        return OwnedRef(object);
    }

    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    OwnedRef(OwnedRef&& other) noexcept : m_object(other.release()) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            PyObject* old = m_object;
            m_object = other.release();
            Py_XDECREF(old);
        }
        return *this;
    }
    ~OwnedRef() { Py_XDECREF(m_object); }

    [[nodiscard]] PyObject* get() const noexcept { return m_object; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(m_object, nullptr); }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    explicit OwnedRef(PyObject* object) noexcept : m_object(object) {}

    PyObject* m_object = nullptr;
};

// A new reference from the C API, or ErrorAlreadySet when it failed.
inline OwnedRef require(PyObject* new_reference) {
    if (new_reference == nullptr) {
        throw ErrorAlreadySet();
    }
    return OwnedRef::steal(new_reference);
}

// A status from the C API (-1 on failure), or ErrorAlreadySet.
inline int require_status(int status) {
    if (status < 0) {
        throw ErrorAlreadySet();
    }
    return status;
}

// Raises the Python exception that matches a project error.
inline void set_python_error(const Error& error) {
    PyObject* type = PyExc_RuntimeError;
    switch (error.kind()) {
        case Error::Kind::type: type = PyExc_TypeError; break;
        case Error::Kind::value: type = PyExc_ValueError; break;
        case Error::Kind::overflow: type = PyExc_OverflowError; break;
        case Error::Kind::zero_division: type = PyExc_ZeroDivisionError; break;
        case Error::Kind::import: type = PyExc_ImportError; break;
    }
    PyErr_SetString(type, error.what());
}

// Sets the Python error for the exception being handled. Call inside catch.
inline void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const ErrorAlreadySet&) {
        // Already set by the failing C-API call.
    } catch (const Error& error) {
        set_python_error(error);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// Runs the body of a function that Python calls; any C++ exception becomes
// the matching Python error and the function returns nullptr.
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)().release();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

// The same for slots that report with an int status (0 or -1).
template <typename Body>
int guarded_status(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return 0;
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

// A call with positional arguments only; the vector is borrowed.
template <typename... Args>
OwnedRef call(PyObject* callable, Args... args) {
    PyObject* argv[] = {nullptr, args...};
    return require(PyObject_Vectorcall(callable, argv + 1,
                                       sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// object.name, looked up now. A plain module is read straight from its
// namespace, which is what attribute access on it finds; anything else, and
// a name the namespace lacks, takes the generic route (module __getattr__,
// the runtime's AttributeError).
inline OwnedRef attribute(PyObject* object, PyObject* name) {
    if (PyModule_CheckExact(object)) {
        PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(object), name);  // borrowed
        if (found != nullptr) {
            return OwnedRef::add(found);
        }
        if (PyErr_Occurred() != nullptr) {
            throw ErrorAlreadySet();
        }
    }
    return require(PyObject_GetAttr(object, name));
}

// Looks the attribute `name` up on `object` now and calls it with
// positional arguments: object.name(args...).
template <typename... Args>
OwnedRef call_method(PyObject* object, PyObject* name, Args... args) {
    if (PyModule_CheckExact(object)) {
        OwnedRef operation = attribute(object, name);
        return call(operation.get(), args...);
    }
    PyObject* argv[] = {object, args...};
    return require(PyObject_VectorcallMethod(name, argv, (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                             nullptr));
}

// Python's truth test of an object.
inline bool truth(PyObject* object) { return require_status(PyObject_IsTrue(object)) != 0; }

// Python's `a == b`, `a <= b` and so on, as a bool.
inline bool compare(PyObject* a, PyObject* b, int op) {
    return require_status(PyObject_RichCompareBool(a, b, op)) != 0;
}

// Process-lifetime interned name; used for attribute lookups on hot paths.
inline PyObject* intern(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) {
        throw ErrorAlreadySet();
    }
    return name;
}

// The runtime's current sys.stdout as print() finds it: empty when it is
// None, an error when it is gone. Held, since a write may replace it.
inline OwnedRef stdout_for_print() {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (out == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        throw ErrorAlreadySet();
    }
    if (out == Py_None) {
        return {};
    }
    return OwnedRef::add(out);
}

// Writes one line through the runtime's current sys.stdout, as print() does:
// the text, then a line feed. Like print(), it does nothing when sys.stdout
// is None and fails when it is gone.
inline void print_line(const char* text) {
    OwnedRef out = stdout_for_print();
    if (!out) {
        return;
    }
    require_status(PyFile_WriteString(text, out.get()));
    require_status(PyFile_WriteString("\n", out.get()));
}

// The same for a text object, written whole: embedded NULs, lone surrogates
// and all, as print() writes str(text).
inline void print_line(PyObject* text) {
    OwnedRef out = stdout_for_print();
    if (!out) {
        return;
    }
    require_status(PyFile_WriteObject(text, out.get(), Py_PRINT_RAW));
    require_status(PyFile_WriteString("\n", out.get()));
}

}  // namespace velmora::python
