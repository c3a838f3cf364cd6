// Amount arithmetic and two-decimal rounding.
#include "amount.hpp"

#include <charconv>
#include <cmath>

namespace velmora::core {

namespace {

[[noreturn]] void integer_overflow() {
    throw Error(Error::Kind::overflow, "integer amount out of range: amounts must stay strictly between -2**53 and 2**53");
}

bool in_integer_range(std::int64_t value) noexcept {
    return value > -Amount::integer_limit && value < Amount::integer_limit;
}

}  // namespace

Amount Amount::integer(std::int64_t value) {
    if (!in_integer_range(value)) {
        integer_overflow();
    }
    return {value, true};
}

// Operands of integer operations are below 2**53, so sums and differences
// cannot overflow int64; products are checked.
Amount operator+(Amount a, Amount b) {
    if (a.m_is_integer && b.m_is_integer) {
        return Amount::integer(a.m_integer + b.m_integer);
    }
    return Amount::real(a.to_double() + b.to_double());
}

Amount operator-(Amount a, Amount b) {
    if (a.m_is_integer && b.m_is_integer) {
        return Amount::integer(a.m_integer - b.m_integer);
    }
    return Amount::real(a.to_double() - b.to_double());
}

Amount operator*(Amount a, Amount b) {
    if (a.m_is_integer && b.m_is_integer) {
        std::int64_t product = 0;
        if (__builtin_mul_overflow(a.m_integer, b.m_integer, &product)) {
            integer_overflow();
        }
        return Amount::integer(product);
    }
    return Amount::real(a.to_double() * b.to_double());
}

Amount operator/(Amount a, Amount b) {
    if (b.to_double() == 0.0) {
        throw Error(Error::Kind::zero_division,
                    a.m_is_integer && b.m_is_integer ? "division by zero" : "float division by zero");
    }
    return Amount::real(a.to_double() / b.to_double());
}

bool operator==(Amount a, Amount b) noexcept {
    if (a.m_is_integer && b.m_is_integer) {
        return a.m_integer == b.m_integer;
    }
    return a.to_double() == b.to_double();
}

bool operator<(Amount a, Amount b) noexcept {
    if (a.m_is_integer && b.m_is_integer) {
        return a.m_integer < b.m_integer;
    }
    return a.to_double() < b.to_double();
}

bool operator<=(Amount a, Amount b) noexcept {
    if (a.m_is_integer && b.m_is_integer) {
        return a.m_integer <= b.m_integer;
    }
    return a.to_double() <= b.to_double();
}

double round2(double x) {
    // From 2**52 on every double is a whole number: nothing to round.
    if (!std::isfinite(x) || std::fabs(x) >= 4503599627370496.0) {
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

Amount round2(Amount x) {
    return x.is_integer() ? x : Amount::real(round2(x.to_double()));
}

}  // namespace velmora::core
