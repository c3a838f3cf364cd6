// The parameters of an operation, and the binding of a call's arguments to
// them as the runtime binds a Python function `def operation(a, b, c): ...`
// of the same parameters: every one required, by position or by keyword.
//
// A refused call gets the runtime's own type error, word for word as such a
// function gets it, with the operation's name in front; the checks come in
// the runtime's order: keywords that are not text, then each keyword in
// turn (one that names no parameter, one that repeats an argument), then too
// many positional arguments, then the missing ones.
#pragma once

#include "python_calls.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace velmora::python {

template <std::size_t Count>
class Signature {
public:
    using Arguments = std::array<BorrowedRef, Count>;

    template <typename... Parameters>
    explicit Signature(const char* operation, const Parameters*... parameters)
        : m_operation(operation), m_parameters{Name(parameters)...} {
        static_assert(sizeof...(Parameters) == Count, "one name per parameter");
    }

    [[nodiscard]] const char* operation() const noexcept { return m_operation; }

    // The argument of each parameter, in the parameters' order, from the
    // positional tuple and the keyword dict (or nullptr) that a
    // METH_VARARGS | METH_KEYWORDS function receives. The arguments are lent
    // by the call; a caller that runs Python code while it uses one holds it.
    [[nodiscard]] Arguments bind(PyObject* positional, PyObject* keywords) const {
        Arguments bound{};
        const Py_ssize_t given = PyTuple_GET_SIZE(positional);
        for (Py_ssize_t index = 0; index < given && index < parameter_count; ++index) {
            bound[static_cast<std::size_t>(index)] = PyTuple_GET_ITEM(positional, index);
        }
        if (keywords != nullptr && PyDict_GET_SIZE(keywords) != 0) {
            bind_keywords(keywords, bound);
        }
        if (given > parameter_count) {
            refuse_too_many(given);
        }
        if (given < parameter_count) {
            require_all(bound);
        }
        return bound;
    }

private:
    static constexpr auto parameter_count = static_cast<Py_ssize_t>(Count);

    void bind_keywords(PyObject* keywords, Arguments& bound) const {
        Py_ssize_t position = 0;
        PyObject* keyword = nullptr;  // borrowed
        PyObject* value = nullptr;    // borrowed
        while (PyDict_Next(keywords, &position, &keyword, &value) != 0) {
            if (PyUnicode_Check(keyword) == 0) {
                PyErr_SetString(PyExc_TypeError, "keywords must be strings");
                throw ErrorAlreadySet();
            }
        }
        position = 0;
        while (PyDict_Next(keywords, &position, &keyword, &value) != 0) {
            const std::size_t index = parameter_named(keyword);
            if (index == Count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", m_operation, keyword);
                throw ErrorAlreadySet();
            }
            if (bound[index]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", m_operation, keyword);
                throw ErrorAlreadySet();
            }
            bound[index] = value;
        }
    }

    // The index of the parameter that `keyword` (a str) names, or Count.
    // Names are interned, so a call's keywords are almost always the very
    // objects; any other str, a subclass included, is compared by its text,
    // which runs no Python code while the call's dict is being read.
    [[nodiscard]] std::size_t parameter_named(PyObject* keyword) const noexcept {
        for (std::size_t index = 0; index < Count; ++index) {
            if (m_parameters[index].get() == keyword) {
                return index;
            }
        }
        for (std::size_t index = 0; index < Count; ++index) {
            if (PyUnicode_Compare(keyword, m_parameters[index].get()) == 0) {
                return index;
            }
        }
        return Count;
    }

    [[noreturn]] void refuse_too_many(Py_ssize_t given) const {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", m_operation,
                     parameter_count, parameter_count == 1 ? "" : "s", given, given == 1 ? "was" : "were");
        throw ErrorAlreadySet();
    }

    // Refuses a call that leaves parameters without an argument, naming them
    // as the runtime lists names: "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
    void require_all(const Arguments& bound) const {
        std::size_t missing = 0;
        for (std::size_t index = 0; index < Count; ++index) {
            missing += bound[index] ? 0 : 1;
        }
        if (missing == 0) {
            return;
        }
        std::string names;
        std::size_t listed = 0;
        for (std::size_t index = 0; index < Count; ++index) {
            if (bound[index]) {
                continue;
            }
            if (listed > 0) {
                names += missing == 2 ? " and " : (listed + 1 == missing ? ", and " : ", ");
            }
            names += '\'';
            names += PyUnicode_AsUTF8(m_parameters[index].get());
            names += '\'';
            ++listed;
        }
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", m_operation, missing,
                     missing == 1 ? "" : "s", names.c_str());
        throw ErrorAlreadySet();
    }

    const char* m_operation;
    std::array<Name, Count> m_parameters;
};

template <typename... Parameters>
Signature(const char*, const Parameters*...) -> Signature<sizeof...(Parameters)>;

}  // namespace velmora::python
