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
//  - ProcessRef holds a reference for the life of the process: taken over
//    from an OwnedRef and never dropped by itself (replace() hands back the
//    one it held), so it has nothing to tear down when the process ends,
//    while the runtime may still run. What a module keeps past one call (its
//    state headers) holds its objects this way.
//  - A failing C-API call has set a Python error. require() turns that into
//    ErrorAlreadySet, which unwinds to the function Python called. There
//    guarded() (python_errors.hpp) leaves the error set and returns nullptr,
//    so no C++ exception ever crosses into the interpreter. The project's own
//    errors are thrown as velmora::Error and raised there too.
//  - Wrapper types stay out of C callback signatures: slots and methods take
//    and return raw PyObject*.
//
// The headers of common/ are the only places that count references or touch
// the thread's error indicator; the modules reach the runtime through them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cassert>
#include <exception>
#include <utility>

#include "error.hpp"

namespace velmora::python {

// A Python error is set and the current C++ call must unwind to the boundary.
class ErrorAlreadySet : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "Python error already set"; }
};

// Whether this thread has a thread state, read without the check that
// aborts when there is none. The runtime gives no public call for it before
// 3.13 (PyThreadState_GetUnchecked); the GIL state check would not do, as it
// answers yes once the exit has gone far enough.
inline bool thread_holds_runtime() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return _PyThreadState_UncheckedGet() != nullptr;
#endif
}

// Whether the runtime has begun to exit, from when it ends daemon threads
// on (3.13 names the call Py_IsFinalizing). Asked only by debug builds.
inline bool runtime_exiting() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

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
            drop(old);
        }
        return *this;
    }
    ~OwnedRef() { drop(m_object); }

    [[nodiscard]] PyObject* get() const noexcept { return m_object; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(m_object, nullptr); }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    explicit OwnedRef(PyObject* object) noexcept : m_object(object) {}

    // Drops the reference, on a thread that holds the runtime. A drop
    // without a thread state is skipped: once the runtime has begun to exit,
    // a daemon thread that it ends unwinds through here without one while
    // the main thread tears the objects down, and touching a count then
    // would race with that; its references are left to the exit, as the
    // runtime leaves those of the thread's Python frames. At any other time
    // such a drop is a bug (a reference dropped with the interpreter lock
    // released by mistake), which a release build would only leak: a debug
    // build stops at it.
    //
    // An immortal object (a small int, an interned name, None), which
    // Py_DECREF leaves alone, is let go before the thread's state is asked
    // for: most drops of a game are of such objects, and asking is a call
    // into the runtime, which would add 1.7% to an estimate's instructions.
    // The runtime has no public test of immortality before 3.14
    // (PyUnstable_IsImmortal).
    static void drop(PyObject* object) noexcept {
        if (object == nullptr || _Py_IsImmortal(object) != 0) {
            return;
        }
        if (!thread_holds_runtime()) {
            assert(runtime_exiting() && "a reference dropped without a thread state");
            return;
        }
        Py_DECREF(object);
    }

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

// A reference held for the life of the process, or until replaced. It is
// taken over from an OwnedRef and never dropped by itself: a copy names the
// same reference, and no destructor runs the runtime at the process's end.
// Empty until kept.
class ProcessRef {
public:
    constexpr ProcessRef() noexcept = default;

    // Holds `reference` from now on, for the life of the process.
    static ProcessRef keep(OwnedRef reference) noexcept { return ProcessRef(reference.release()); }
    // The reference that `holder` holds until it is handed over with
    // keep(std::move(holder)): for a table filled before it is kept, whose
    // references go with their holders if it never is.
    static ProcessRef held_by(const OwnedRef& holder) noexcept { return ProcessRef(holder.get()); }

    // Holds `reference` instead; the reference held so far comes back, to be
    // dropped where dropping it is safe.
    [[nodiscard]] OwnedRef replace(OwnedRef reference) noexcept {
        return OwnedRef::steal(std::exchange(m_object, reference.release()));
    }

    [[nodiscard]] constexpr PyObject* get() const noexcept { return m_object; }
    explicit constexpr operator bool() const noexcept { return m_object != nullptr; }
    // NOLINTNEXTLINE(google-explicit-constructor): what the process holds may be lent anywhere.
    constexpr operator BorrowedRef() const noexcept { return {m_object}; }

private:
    explicit constexpr ProcessRef(PyObject* object) noexcept : m_object(object) {}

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

}  // namespace velmora::python
