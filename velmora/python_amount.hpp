// Amounts across the Python boundary: host numbers in, host numbers out.
#pragma once

#include "amount.hpp"
#include "python_refs.hpp"
#include "stake_schedule.hpp"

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

// Refuses a game of `play` whose every bet is 0 at `base_unit`
// (ValueError): the core's wording, with the amounts as the runtime writes
// them.
[[noreturn]] void refuse_zero_bets(const char* entry_point, core::Amount base_unit, core::Play play);

}  // namespace velmora
