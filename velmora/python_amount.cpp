// Conversion of amounts between the runtime's numbers and core::Amount.
#include "python_amount.hpp"

#include <string>

#include "python_calls.hpp"

namespace velmora {

namespace {

// Turns a Python int or float into a core::Amount and an amount back into a Python number. Both
// inbound converters share amount_of, which returns nothing for a wrong type but throws for an
// integer out of range, so each caller supplies only its own wording.
constexpr const char* amount_range = "integer amounts must lie strictly between -2**53 and 2**53";

// The amount, or nothing when the value is neither an int nor a float;
// `out_of_range()` makes the error for an integer beyond the amount range.
template <typename OutOfRange>
std::optional<core::Amount> amount_of(python::BorrowedRef value, OutOfRange&& out_of_range) {
    if (PyFloat_Check(value.get())) {
        return core::Amount::real(PyFloat_AS_DOUBLE(value.get()));
    }
    if (!PyLong_Check(value.get())) {
        return std::nullopt;
    }
    const std::optional<long long> integer = python::int_value(value);
    // An empty result counts as out of range and is tested first, so the dereferences are valid.
    // Both ends are excluded: with a limit of 2**53, 9007199254740991 passes and 9007199254740992
    // throws.
    if (!integer || *integer <= -core::Amount::integer_limit || *integer >= core::Amount::integer_limit) {
        throw Error(Error::Kind::overflow, out_of_range());
    }
    return core::Amount::integer(*integer);
}

std::string argument(const char* entry_point, const char* parameter) {
    return std::string(entry_point) + "() argument '" + parameter + "'";
}

std::string gave(const char* operation, const char* what) { return std::string(operation) + "() gave " + what; }

}  // namespace

core::Amount to_amount(python::BorrowedRef value, const char* entry_point, const char* parameter) {
    // Captures by reference, which holds because amount_of calls it before returning; the text is
    // built only on failure.
    const auto out_of_range = [&] { return argument(entry_point, parameter) + " is out of range: " + amount_range; };
    if (const std::optional<core::Amount> amount = amount_of(value, out_of_range)) {
        return *amount;
    }
    throw Error(Error::Kind::type,
                argument(entry_point, parameter) + " must be int or float, not " + python::type_name(value));
}

core::Amount host_amount(python::BorrowedRef value, const char* operation, const char* what) {
    // With the header's sample words this begins "get_base_units() gave a base unit out of range:
    // ".
    const auto out_of_range = [&] { return gave(operation, what) + " out of range: " + amount_range; };
    if (const std::optional<core::Amount> amount = amount_of(value, out_of_range)) {
        return *amount;
    }
    throw Error(Error::Kind::type,
                gave(operation, what) + " of type " + python::type_name(value) + "; amounts must be int or float");
}

python::OwnedRef to_python(core::Amount amount) {
    // Keeps the kind of number, so repr shows an integer amount as 5, not 5.0.
    if (amount.is_integer()) {
        return python::require(PyLong_FromLongLong(amount.integer_value()));
    }
    return python::real(amount.to_double());
}

void refuse_zero_bets(const char* entry_point, core::Amount base_unit, core::Play play) {
    // The base unit keeps its own kind here, while the smallest playable one is written as a
    // float.
    throw core::zero_bets_refusal(entry_point, play, python::repr(to_python(base_unit)),
                                  python::repr(python::real(core::smallest_base_unit_that_plays(play))));
}

}  // namespace velmora
