// Errors in flight between C++ and the runtime: where they are caught, kept,
// set again or dropped.
//
// Which to use when:
//
//   guarded(body)                 the body of a function that Python calls: any
//   guarded_status(body)          C++ exception becomes the matching Python
//                                 error, and nullptr (or -1) is returned
//   failure_of_type(type, body)   act on one family of the runtime's errors
//                                 (fall back, report); every other failure goes on
//   attempt(type, call)           the same for a call with a result: its value,
//                                 or the error of that family
//   on_failure(body, cleanup)     clean up when `body` fails, then fail with
//                                 the body's error whatever the cleanup meets
//   clean_up_in_destructor(c)     a cleanup in a destructor: the error in
//                                 flight is kept, whatever `c` meets dropped
//   raise_exception(exception)    raise an exception object made here
//   PendingError::rethrow()       set a kept error again and unwind with it
//   PendingError::put_back()      set a kept error again, and go on (no throw)
//
// All of them but clean_up_in_destructor catch through caught(), the one
// place that turns a C++ exception into a Python error in flight. None of
// them stops a thread's forced unwind: the runtime ends a daemon thread that wants its
// lock back after the interpreter has begun to exit by unwinding that
// thread's stack (pthread_exit), and the unwind must go on to the thread's
// start, or the process aborts (a forced unwind caught and not thrown again)
// or calls a runtime that the thread no longer holds.
#pragma once

#include "python_refs.hpp"

#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora::python {

// Inside catch (...): whether the exception being handled is none of C++'s
// own, such as the forced unwind of an exiting thread, which a handler must
// throw again. The C++ runtime gives no exception_ptr to such an exception.
// (A handler of GNU's abi::__forced_unwind would name the unwind alone, but
// it binds a reference to no object, which the sanitizer run reports, and
// other C++ libraries have no such type.)
inline bool handling_foreign_exception() noexcept { return !std::current_exception(); }

// An error in flight, taken out of the thread state. It goes back with
// rethrow() or put_back(), or is dropped with the object.
class PendingError {
public:
    // Takes the error that is set now.
    static PendingError fetch() noexcept { return PendingError(OwnedRef::steal(PyErr_GetRaisedException())); }

    // Whether the exception is an instance of `type` (an exception class).
    [[nodiscard]] bool is_instance(PyObject* type) const noexcept {
        return m_exception && PyErr_GivenExceptionMatches(m_exception.get(), type) != 0;
    }
    [[nodiscard]] PyObject* exception() const noexcept { return m_exception.get(); }

    // Sets the error again and unwinds to the boundary with it.
    [[noreturn]] void rethrow() {
        put_back();
        throw ErrorAlreadySet();
    }

    // Sets the error again; the caller reports it (returns nullptr or -1).
    void put_back() noexcept { PyErr_SetRaisedException(m_exception.release()); }

private:
    explicit PendingError(OwnedRef exception) noexcept : m_exception(std::move(exception)) {}

    OwnedRef m_exception;
};

// Drops the error that is set now, when the caller has a fallback.
inline void clear_error() noexcept { PyErr_Clear(); }

// Raises the Python exception that matches a project error.
inline void set_python_error(const Error& error) noexcept {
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

namespace detail {

// Sets the Python error for the exception being handled, a C++ one (caught()
// lets any other through first). Call inside catch.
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

}  // namespace detail

// Runs `body`; a C++ exception that it throws comes back as the Python
// error it stands for, taken out of the thread state. A forced unwind goes on.
template <typename Body>
std::optional<PendingError> caught(Body&& body) {
    try {
        std::forward<Body>(body)();
        return std::nullopt;
    } catch (...) {
        if (handling_foreign_exception()) {
            throw;
        }
        detail::translate_current_exception();
        return PendingError::fetch();
    }
}

// Runs the body of a function that Python calls; any C++ exception becomes
// the matching Python error and the function returns nullptr.
template <typename Body>
PyObject* guarded(Body&& body) {
    OwnedRef result;
    if (std::optional<PendingError> error = caught([&] { result = std::forward<Body>(body)(); })) {
        error->put_back();
        return nullptr;
    }
    return result.release();
}

// The same for slots that report with an int status (0 or -1).
template <typename Body>
int guarded_status(Body&& body) {
    if (std::optional<PendingError> error = caught(std::forward<Body>(body))) {
        error->put_back();
        return -1;
    }
    return 0;
}

// Runs `body`. When it fails with an instance of `type` (an exception
// class), that error is given back instead of raised; any other failure,
// interruption included, goes on unchanged.
template <typename Body>
std::optional<PendingError> failure_of_type(PyObject* type, Body&& body) {
    std::optional<PendingError> error = caught(std::forward<Body>(body));
    if (error && !error->is_instance(type)) {
        error->rethrow();
    }
    return error;
}

// What one runtime call gave: its result, or the error of the family asked
// for that it failed with.
struct Attempt {
    OwnedRef value;
    std::optional<PendingError> error;
};

// Runs `call` (which returns an OwnedRef) as failure_of_type runs a body.
template <typename Call>
Attempt attempt(PyObject* type, Call&& call) {
    Attempt outcome;
    outcome.error = failure_of_type(type, [&] { outcome.value = std::forward<Call>(call)(); });
    return outcome;
}

// Runs `cleanup` from a destructor: the error in flight, if any, is set
// aside and set again afterwards, and whatever `cleanup` meets is dropped.
// It catches for itself, as caught() would, since no unwind may leave a
// destructor. It runs only on a thread that holds its state in the runtime:
// a daemon thread that the runtime ends at exit unwinds without it, and what
// it holds is left to the process's exit. When the runtime ends the thread
// during the cleanup itself (a call that lets the interpreter go and wants
// it back once the exit has begun), the thread waits there for the exit, as
// the runtime's later versions make such threads wait: the unwind may not
// leave a destructor, nor be stopped.
template <typename Cleanup>
void clean_up_in_destructor(Cleanup&& cleanup) noexcept {
    if (!thread_holds_runtime()) {
        return;
    }
    PendingError in_flight = PendingError::fetch();
    try {
        std::forward<Cleanup>(cleanup)();
    } catch (...) {
        if (handling_foreign_exception()) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        detail::translate_current_exception();
        clear_error();  // dropped: the error in flight is the one to report
    }
    in_flight.put_back();
}

// Raises `exception`, an exception object made by the caller, and unwinds
// to the boundary with it.
[[noreturn]] inline void raise_exception(OwnedRef exception) {
    PyErr_SetRaisedException(exception.release());
    throw ErrorAlreadySet();
}

// Runs `body`. When it fails, runs `cleanup` with the body's error set
// aside, and fails with that error whatever the cleanup meets.
template <typename Body, typename Cleanup>
auto on_failure(Body&& body, Cleanup&& cleanup) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        if (std::optional<PendingError> error = caught(std::forward<Body>(body))) {
            caught(std::forward<Cleanup>(cleanup));  // dropped: the body's error is the one to report
            error->rethrow();
        }
    } else {
        std::optional<Result> result;
        if (std::optional<PendingError> error = caught([&] { result.emplace(std::forward<Body>(body)()); })) {
            caught(std::forward<Cleanup>(cleanup));  // dropped: the body's error is the one to report
            error->rethrow();
        }
        return std::move(*result);
    }
}

}  // namespace velmora::python
