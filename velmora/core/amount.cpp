// The slow, exact route of two-decimal rounding and the errors of amount
// arithmetic.
#include "amount.hpp"

#include <charconv>
#include <string>

namespace velmora::core {

namespace detail {

namespace {

constexpr const char* amount_range = " is out of range: integer amounts must lie strictly between -2**53 and 2**53";

}  // namespace

void integer_overflow(std::int64_t value) {
    throw ResultOutOfRange("the integer result " + std::to_string(value) + amount_range);
}

void product_overflow(std::int64_t a, std::int64_t b) {
    throw ResultOutOfRange("the integer result " + std::to_string(a) + " * " + std::to_string(b) + amount_range);
}

void zero_division(bool integers) {
    throw Error(Error::Kind::zero_division, integers ? "division by zero" : "float division by zero");
}

}  // namespace detail

double round2_by_digits(double x) {
    // From 2**52 on every double is a whole number: nothing to round.
    if (!std::isfinite(x) || std::fabs(x) >= 0x1p52) {
        return x;
    }
    // Exact fixed-point formatting rounds the stored value correctly, ties to
    // even; parsing the digits back is correctly rounded as well. Together
    // they are the runtime's round(x, 2), bit for bit, signed zero included.
    char digits[32];
    const auto formatted = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, 2);
    double rounded = 0.0;
    std::from_chars(digits, formatted.ptr, rounded, std::chars_format::fixed);
    return rounded;
}

}  // namespace velmora::core
