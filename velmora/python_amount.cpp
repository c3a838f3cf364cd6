// Conversion of amounts between the runtime's numbers and core::Amount.
#include "python_amount.hpp"

#include <string>

#include "python_calls.hpp"

namespace velmora {

core::Amount to_amount(python::BorrowedRef value, const char* entry_point, const char* parameter) {
    if (PyFloat_Check(value.get())) {
        return core::Amount::real(PyFloat_AS_DOUBLE(value.get()));
    }
    const std::string named = std::string(entry_point) + "() argument '" + parameter + "'";
    if (PyLong_Check(value.get())) {
        const std::optional<long long> integer = python::long_long_value(value);
        if (!integer || *integer <= -core::Amount::integer_limit || *integer >= core::Amount::integer_limit) {
            throw Error(Error::Kind::overflow,
                        named + " is too large: integer amounts must lie strictly between -2**53 and 2**53");
        }
        return core::Amount::integer(*integer);
    }
    throw Error(Error::Kind::type, named + " must be int or float, not " + python::type_name(value));
}

python::OwnedRef to_python(core::Amount amount) {
    if (amount.is_integer()) {
        return python::require(PyLong_FromLongLong(amount.integer_value()));
    }
    return python::real(amount.to_double());
}

}  // namespace velmora
