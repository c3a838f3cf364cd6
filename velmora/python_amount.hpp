// Amounts across the Python boundary: host numbers in, host numbers out.
#pragma once

#include "amount.hpp"
#include "python_refs.hpp"

namespace velmora {

// An argument of an entry point, an int or a float (subclasses included,
// bool among them), as an amount. Any other type is a TypeError, an integer
// beyond the amount range an OverflowError; both name the entry point and
// the parameter.
core::Amount to_amount(python::BorrowedRef value, const char* entry_point, const char* parameter);

// The same for an amount that a host operation gave: the errors name the
// operation and what it gave ("get_base_units", "a base unit").
core::Amount host_amount(python::BorrowedRef value, const char* operation, const char* what);

// The amount as the runtime's int or float.
python::OwnedRef to_python(core::Amount amount);

}  // namespace velmora
