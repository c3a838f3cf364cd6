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

// Which schedule a game plays by.
enum class Play { simulated, live };

// Refuses a game whose every bet is 0 at `base_unit` (ValueError), in one
// wording for every entry point: the entry point, the base unit, why the
// bets stay 0, and the smallest base unit that plays.
[[noreturn]] void refuse_zero_bets(const char* entry_point, core::Amount base_unit, Play play);

}  // namespace velmora
