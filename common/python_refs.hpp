// Owned and borrowed Python references, and the bridge for errors in flight.
//
// The rules, kept everywhere in the project:
//  - OwnedRef holds one strong reference and drops it in its destructor. It is
//    move-only. OwnedRef::steal(p) takes over a new reference (what most C-API
//    calls return); OwnedRef::add(p) takes a fresh one on a borrowed pointer;
//    release() hands the reference back to the C API.
//  - BorrowedRef lends an object that someone else keeps alive; it never
//    touches the count and must not outlive that owner. Whatever has to stay
//    alive across a call into Python code is held as an OwnedRef instead.
//  - A failing C-API call has set a Python error. require() turns that into
//    ErrorAlreadySet, which unwinds to the function Python called. There
//    guarded() leaves the error set and returns nullptr, so no C++ exception
//    ever crosses into the interpreter. The project's own errors are thrown
//    as velmora::Error and raised there too.
//  - PendingError takes an error in flight out of the thread state and puts
//    it back once, for the few places that must run code before it goes on.
//  - Wrapper types stay out of C callback signatures: slots and methods take
//    and return raw PyObject*.
//
// This header and python_calls.hpp are the only places that count
// references or touch the thread's error indicator.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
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

class BorrowedRef {
public:
    constexpr BorrowedRef() noexcept = default;
    // NOLINTNEXTLINE(google-explicit-constructor): every pointer the C API lends is borrowed.
    constexpr BorrowedRef(PyObject* object) noexcept : m_object(object) {}
    // NOLINTNEXTLINE(google-explicit-constructor): lending what an OwnedRef holds.
    BorrowedRef(const OwnedRef& owner) noexcept : m_object(owner.get()) {}

    [[nodiscard]] constexpr PyObject* get() const noexcept { return m_object; }
    explicit constexpr operator bool() const noexcept { return m_object != nullptr; }
    // A strong reference of its own, for an object that must outlive its lender.
    [[nodiscard]] OwnedRef own() const noexcept { return OwnedRef::add(m_object); }

private:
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

// For C-API calls whose failure value is also a valid result (-1 from the
// integer conversions, nullptr from a lookup that may find nothing): whether
// an error is set, and a throw only when one is.
inline bool error_pending() noexcept { return PyErr_Occurred() != nullptr; }

inline void require_no_error() {
    if (error_pending()) {
        throw ErrorAlreadySet();
    }
}

// Runs the signal handlers that are due, as the interpreter does between
// bytecodes: Ctrl+C raises KeyboardInterrupt here.
inline void check_signals() { require_status(PyErr_CheckSignals()); }

// An error in flight, taken out of the thread state. It goes back with
// restore(), or is dropped with the object.
class PendingError {
public:
    // Takes the error that is set now.
    static PendingError fetch() noexcept { return PendingError(OwnedRef::steal(PyErr_GetRaisedException())); }

    // Whether the exception is an instance of `type` (an exception class).
    [[nodiscard]] bool is_instance(PyObject* type) const noexcept {
        return m_exception && PyErr_GivenExceptionMatches(m_exception.get(), type) != 0;
    }
    [[nodiscard]] PyObject* exception() const noexcept { return m_exception.get(); }

    // Sets the error again, for the boundary to report.
    [[noreturn]] void restore() {
        PyErr_SetRaisedException(m_exception.release());
        throw ErrorAlreadySet();
    }

private:
    explicit PendingError(OwnedRef exception) noexcept : m_exception(std::move(exception)) {}

    OwnedRef m_exception;
};

// Drops the error that is set now, when the caller has a fallback.
inline void clear_error() noexcept { PyErr_Clear(); }

// Raises the Python exception that matches a project error.
inline void set_python_error(const Error& error) {
    PyObject* type = PyExc_RuntimeError;
    switch (error.kind()) {
        case Error::Kind::runtime: type = PyExc_RuntimeError; break;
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

// The error of the exception being handled, as a Python error in flight.
// Call inside catch.
inline PendingError current_exception_as_pending() noexcept {
    translate_current_exception();
    return PendingError::fetch();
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

}  // namespace velmora::python

// --- Failures that the caller handles ----------------------------------------
//
// For code that must act on some of the runtime's errors (fall back, clean
// up) and let every other one go on as it was.

namespace velmora::python {

// Runs `body`. When it fails with an instance of `type` (an exception
// class), that error is given back instead of raised; any other failure,
// interruption included, goes on unchanged.
template <typename Body>
std::optional<PendingError> failure_of_type(PyObject* type, Body&& body) {
    try {
        std::forward<Body>(body)();
        return std::nullopt;
    } catch (...) {
        PendingError error = current_exception_as_pending();
        if (!error.is_instance(type)) {
            error.restore();
        }
        return error;
    }
}

// Runs `cleanup` from a destructor: the error in flight, if any, is set
// aside and set again afterwards, and whatever `cleanup` meets is dropped.
template <typename Cleanup>
void run_aside(Cleanup&& cleanup) noexcept {
    PyObject* in_flight = PyErr_GetRaisedException();
    try {
        std::forward<Cleanup>(cleanup)();
    } catch (...) {
        translate_current_exception();
        PyErr_Clear();
    }
    PyErr_SetRaisedException(in_flight);
}

// Runs `body`. When it fails, runs `cleanup` with the body's error set
// aside, and fails with that error whatever the cleanup meets.
template <typename Body, typename Cleanup>
auto on_failure(Body&& body, Cleanup&& cleanup) -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        PendingError error = current_exception_as_pending();
        try {
            std::forward<Cleanup>(cleanup)();
        } catch (...) {
            current_exception_as_pending();  // dropped: the body's error is the one to report
        }
        error.restore();
    }
}

}  // namespace velmora::python
