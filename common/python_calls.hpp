// Calls into the runtime: names, calls with positional and keyword arguments,
// lists, unpacking, membership, conversions and printing a line.
//
// Everything here keeps the rules of python_refs.hpp: results are owned,
// arguments are lent for the call, and a failure unwinds as ErrorAlreadySet
// with the runtime's own error set.
#pragma once

#include "python_errors.hpp"
#include "python_refs.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::python {

// An interned str, made once with the table of names that holds it (at
// load) and held for the life of the process, like the module that uses it.
class Name {
public:
    explicit Name(const char* text) : m_name(ProcessRef::keep(require(PyUnicode_InternFromString(text)))) {}

    [[nodiscard]] PyObject* get() const noexcept { return m_name.get(); }

private:
    ProcessRef m_name;
};

// The raw pointer of whatever a call may be given as an argument.
inline PyObject* raw(PyObject* object) noexcept { return object; }
inline PyObject* raw(BorrowedRef object) noexcept { return object.get(); }
inline PyObject* raw(const OwnedRef& object) noexcept { return object.get(); }
inline PyObject* raw(ProcessRef object) noexcept { return object.get(); }
inline PyObject* raw(const Name& name) noexcept { return name.get(); }

// callable(args...), with positional arguments only.
template <typename... Args>
OwnedRef call(BorrowedRef callable, const Args&... args) {
    PyObject* argv[] = {nullptr, raw(args)...};
    return require(PyObject_Vectorcall(callable.get(), argv + 1,
                                       sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// object.name, looked up now. A plain module is read straight from its
// namespace, which is what attribute access on it finds; anything else, and
// a name the namespace lacks, takes the generic route (module __getattr__,
// the runtime's AttributeError).
inline OwnedRef attribute(BorrowedRef object, const Name& name) {
    if (PyModule_CheckExact(object.get())) {
        PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(object.get()), name.get());  // borrowed
        if (found != nullptr) {
            return OwnedRef::add(found);
        }
        require_no_error();
    }
    return require(PyObject_GetAttr(object.get(), name.get()));
}

// object.name(args...), the attribute looked up now.
template <typename... Args>
OwnedRef call_method(BorrowedRef object, const Name& name, const Args&... args) {
    if (PyModule_CheckExact(object.get())) {
        OwnedRef operation = attribute(object, name);
        return call(operation, args...);
    }
    PyObject* argv[] = {object.get(), raw(args)...};
    return require(PyObject_VectorcallMethod(name.get(), argv,
                                             (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// object.name(*positional, keyword=value), the attribute looked up now.
inline OwnedRef call_method_with_keyword(BorrowedRef object, const Name& name,
                                         std::initializer_list<BorrowedRef> positional, const Name& keyword,
                                         BorrowedRef value) {
    OwnedRef operation = attribute(object, name);
    OwnedRef keywords = require(PyTuple_Pack(1, keyword.get()));
    constexpr std::size_t most = 16;
    PyObject* argv[most + 2] = {};
    std::size_t count = 0;
    for (BorrowedRef argument : positional) {
        if (count == most) {
            throw Error(Error::Kind::runtime, "too many positional arguments for one call");
        }
        argv[1 + count++] = argument.get();
    }
    argv[1 + count] = value.get();
    return require(PyObject_Vectorcall(operation.get(), argv + 1, count | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                       keywords.get()));
}

// The runtime's built-in function `name`, as a call of it finds it.
inline OwnedRef builtin(const Name& name) {
    PyObject* found = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.get());  // borrowed
    if (found == nullptr) {
        require_no_error();
        return require(PyObject_GetAttr(PyEval_GetBuiltins(), name.get()));
    }
    return OwnedRef::add(found);
}

inline OwnedRef import_module(const char* name) { return require(PyImport_ImportModule(name)); }

// Python's truth test of an object.
inline bool truth(BorrowedRef object) { return require_status(PyObject_IsTrue(object.get())) != 0; }

// Python's `a == b`, `a <= b` and so on, as a bool.
inline bool compare(BorrowedRef a, BorrowedRef b, int op) {
    return require_status(PyObject_RichCompareBool(a.get(), b.get(), op)) != 0;
}

// --- Values ----------------------------------------------------------------

inline OwnedRef text(std::string_view value) {
    return require(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}
inline OwnedRef integer(long value) { return require(PyLong_FromLong(value)); }
inline OwnedRef integer_of_size(std::size_t value) { return require(PyLong_FromSize_t(value)); }
inline OwnedRef real(double value) { return require(PyFloat_FromDouble(value)); }
inline OwnedRef none() { return OwnedRef::add(Py_None); }

// The value of an int, subclasses (bool among them) included, or nothing
// when it does not fit a long long.
inline std::optional<long long> int_value(BorrowedRef integer_object) {
    // Most ints are compact (a digit or none) and read in place, without a
    // call: pockets and drawn bits are.
    if (PyLong_Check(integer_object.get())) {
        auto* number = reinterpret_cast<PyLongObject*>(integer_object.get());
        if (PyUnstable_Long_IsCompact(number) != 0) {
            return PyUnstable_Long_CompactValue(number);
        }
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer_object.get(), &overflow);
    if (value == -1) {
        require_no_error();
    }
    if (overflow != 0) {
        return std::nullopt;
    }
    return value;
}

// operator.index(value) as a Py_ssize_t, with the runtime's OverflowError
// beyond that range.
inline Py_ssize_t index_value(BorrowedRef value) {
    const Py_ssize_t index = PyNumber_AsSsize_t(value.get(), PyExc_OverflowError);
    if (index == -1) {
        require_no_error();
    }
    return index;
}

// repr(object), as UTF-8, for the messages of the project's own errors.
inline std::string repr(BorrowedRef object) {
    OwnedRef shown = require(PyObject_Repr(object.get()));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(shown.get(), &size);
    if (utf8 == nullptr) {
        throw ErrorAlreadySet();
    }
    return {utf8, static_cast<std::size_t>(size)};
}

inline const char* type_name(BorrowedRef object) noexcept { return Py_TYPE(object.get())->tp_name; }

// --- Lists and sequences ---------------------------------------------------

inline OwnedRef new_list() { return require(PyList_New(0)); }

// A new list of the given items, in order.
inline OwnedRef list_from(std::initializer_list<BorrowedRef> items) {
    OwnedRef list = require(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t slot = 0;
    for (BorrowedRef item : items) {
        PyList_SET_ITEM(list.get(), slot++, Py_NewRef(item.get()));
    }
    return list;
}

// [item], a new one-element list.
inline OwnedRef list_of(BorrowedRef item) { return list_from({item}); }

// A new list of `size` empty slots, for lists too long to spell out; each
// slot is filled once with set_new_item before the list is used.
inline OwnedRef list_of_size(Py_ssize_t size) { return require(PyList_New(size)); }
inline void set_new_item(BorrowedRef fresh_list, Py_ssize_t slot, BorrowedRef item) noexcept {
    PyList_SET_ITEM(fresh_list.get(), slot, Py_NewRef(item.get()));
}

// list(iterable)
inline OwnedRef list_copy(BorrowedRef iterable) { return require(PySequence_List(iterable.get())); }

inline Py_ssize_t list_size(BorrowedRef list) noexcept { return PyList_GET_SIZE(list.get()); }

// The list's item at `index`, held: the list may change while it is used.
inline OwnedRef list_item(BorrowedRef list, Py_ssize_t index) noexcept {
    return OwnedRef::add(PyList_GET_ITEM(list.get(), index));
}

inline void append(BorrowedRef list, BorrowedRef item) { require_status(PyList_Append(list.get(), item.get())); }

// The next item of an iterator, or an empty reference at its end.
inline OwnedRef next_item(BorrowedRef iterator) {
    OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()));
    if (!item) {
        require_no_error();
    }
    return item;
}

// list.extend(iterable), item by item.
inline void extend(BorrowedRef list, BorrowedRef iterable) {
    OwnedRef items = require(PyObject_GetIter(iterable.get()));
    while (OwnedRef item = next_item(items)) {
        append(list, item);
    }
}

// Python's `item in container`.
inline bool contains(BorrowedRef container, BorrowedRef item) {
    return require_status(PySequence_Contains(container.get(), item.get())) != 0;
}

// sequence[index], by the runtime's own subscription.
inline OwnedRef item_at(BorrowedRef sequence, std::size_t index) {
    OwnedRef position = integer_of_size(index);
    return require(PyObject_GetItem(sequence.get(), position.get()));
}

// mapping.items() as a list of pairs.
inline OwnedRef mapping_items(BorrowedRef mapping) { return require(PyMapping_Items(mapping.get())); }

// `first, second = value`. The C API has no unpacking of its own, so the
// interpreter's messages for the three failures are given here.
struct Pair {
    OwnedRef first;
    OwnedRef second;
};

inline Pair unpack_pair(BorrowedRef value) {
    OwnedRef items = OwnedRef::steal(PySequence_Fast(value.get(), ""));
    if (!items) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) != 0) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type_name(value));
        }
        throw ErrorAlreadySet();
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    if (count < 2) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", count);
        throw ErrorAlreadySet();
    }
    if (count > 2) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw ErrorAlreadySet();
    }
    return Pair{OwnedRef::add(PySequence_Fast_GET_ITEM(items.get(), 0)),
                OwnedRef::add(PySequence_Fast_GET_ITEM(items.get(), 1))};
}

// --- Standard output -------------------------------------------------------

// print(line), through the print built-in as a call of it finds it now: a
// host that puts its own print in the builtins (a window for its output)
// gets the line as it gets its own. The runtime's print writes str(line)
// and a line feed to the current sys.stdout, nothing when that is None.
inline void print_line(BorrowedRef line) {
    static const Name print_name("print");
    OwnedRef print = builtin(print_name);
    call(print, line);
}

inline void print_line(const char* line) {
    OwnedRef text_line = require(PyUnicode_FromString(line));
    print_line(text_line);
}

}  // namespace velmora::python

// --- Sizes, slices and attributes that may be missing ------------------------

namespace velmora::python {

// len(object)
inline Py_ssize_t length(BorrowedRef object) {
    const Py_ssize_t size = PyObject_Length(object.get());
    if (size < 0) {
        throw ErrorAlreadySet();
    }
    return size;
}

// sequence[start:end], the runtime's own slice (a str or a memoryview slice
// of the same kind).
inline OwnedRef slice(BorrowedRef sequence, Py_ssize_t start, Py_ssize_t end) {
    return require(PySequence_GetSlice(sequence.get(), start, end));
}

// The list's item at `index`, lent: only for a list that nothing changes
// while the item is in use.
inline BorrowedRef list_item_lent(BorrowedRef list, Py_ssize_t index) noexcept {
    return PyList_GET_ITEM(list.get(), index);
}

// hasattr(object, name), for facilities that only some platforms have: an
// AttributeError means no, any other error goes on.
inline bool has_attribute(BorrowedRef object, const Name& name) {
    return !failure_of_type(PyExc_AttributeError, [&] { attribute(object, name); });
}

}  // namespace velmora::python
