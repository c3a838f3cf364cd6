// Conversion of amounts between the runtime's numbers and core::Amount.
#include "python_amount.hpp"

namespace velmora {

core::Amount to_amount(PyObject* value, const char* entry_point, const char* parameter) {
    if (PyFloat_Check(value)) {
        return core::Amount::real(PyFloat_AS_DOUBLE(value));
    }
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long integer = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (integer == -1 && PyErr_Occurred() != nullptr) {
            throw python::ErrorAlreadySet();
        }
        if (overflow != 0 || integer <= -core::Amount::integer_limit || integer >= core::Amount::integer_limit) {
            PyErr_Format(PyExc_OverflowError,
                         "%s() argument '%s' is too large: integer amounts must lie strictly between "
                         "-2**53 and 2**53",
                         entry_point, parameter);
            throw python::ErrorAlreadySet();
        }
        return core::Amount::integer(integer);
    }
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be int or float, not %.200s", entry_point, parameter,
                 Py_TYPE(value)->tp_name);
    throw python::ErrorAlreadySet();
}

python::OwnedRef to_python(core::Amount amount) {
    if (amount.is_integer()) {
        return python::require(PyLong_FromLongLong(amount.integer_value()));
    }
    return python::require(PyFloat_FromDouble(amount.to_double()));
}

}  // namespace velmora
