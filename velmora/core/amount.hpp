// Amounts of table currency with the host runtime's number semantics.
//
// An amount is an integer or a real, as in the host: integer with integer
// stays integer, a real on either side makes a real, division is always real
// division, comparisons are exact, and R(x) is round(x, 2).
//
// Integers are held while their magnitude stays below 2**53. In that range
// every integer converts to a double exactly, so mixed arithmetic, mixed
// comparisons and true division give exactly the runtime's results. An
// integer result that would leave the range raises an overflow error rather
// than lose digits.
//
// The operators and the common case of R(x) are inline: a simulated game does
// little else between the host's calls.
#pragma once

#include <cmath>
#include <cstdint>

#include "error.hpp"

namespace velmora::core {

// An integer result that would leave the amount range. Its message names
// the result; the entry point that ran the arithmetic puts its own name in
// front.
class ResultOutOfRange : public Error {
public:
    explicit ResultOutOfRange(const std::string& message) : Error(Kind::overflow, message) {}
};

namespace detail {

[[noreturn]] void integer_overflow(std::int64_t value);
[[noreturn]] void product_overflow(std::int64_t a, std::int64_t b);
[[noreturn]] void zero_division(bool integers);

}  // namespace detail

class Amount {
public:
    static constexpr std::int64_t integer_limit = std::int64_t{1} << 53;  // exclusive

    // An integer amount; ResultOutOfRange when |value| >= 2**53.
    static Amount integer(std::int64_t value) {
        if (value <= -integer_limit || value >= integer_limit) {
            detail::integer_overflow(value);
        }
        return {static_cast<double>(value), true};
    }
    static constexpr Amount real(double value) noexcept { return {value, false}; }

    [[nodiscard]] constexpr bool is_integer() const noexcept { return m_is_integer; }
    // The value of an integer amount; 0 for a real.
    [[nodiscard]] constexpr std::int64_t integer_value() const noexcept {
        return m_is_integer ? static_cast<std::int64_t>(m_value) : 0;
    }
    // The value as a double; exact for integers.
    [[nodiscard]] constexpr double to_double() const noexcept { return m_value; }

    // Integers are held as the doubles they convert to exactly, so one
    // double operation serves both kinds. For integer operands below 2**53,
    // a sum, difference or product below 2**53 is exact, and one that is not
    // comes out at 2**53 or more, since rounding keeps the order: that is the
    // overflow test. A product of zero and a negative integer is -0.0 as a
    // double, and adding 0.0 makes it the integer 0 again.
    friend Amount operator+(Amount a, Amount b) {
        const Amount sum(a.m_value + b.m_value, a.m_is_integer && b.m_is_integer);
        if (sum.m_is_integer && !sum.in_range()) {
            detail::integer_overflow(a.integer_value() + b.integer_value());
        }
        return sum;
    }
    friend Amount operator-(Amount a, Amount b) {
        const Amount difference(a.m_value - b.m_value, a.m_is_integer && b.m_is_integer);
        if (difference.m_is_integer && !difference.in_range()) {
            detail::integer_overflow(a.integer_value() - b.integer_value());
        }
        return difference;
    }
    friend Amount operator*(Amount a, Amount b) {
        if (a.m_is_integer && b.m_is_integer) {
            const Amount product(a.m_value * b.m_value + 0.0, true);
            if (!product.in_range()) {
                detail::product_overflow(a.integer_value(), b.integer_value());
            }
            return product;
        }
        return real(a.m_value * b.m_value);
    }
    // True division: always a real; zero-division error on a zero divisor.
    friend Amount operator/(Amount a, Amount b) {
        if (b.m_value == 0.0) {
            detail::zero_division(a.m_is_integer && b.m_is_integer);
        }
        return real(a.m_value / b.m_value);
    }

    // Exact for either kind, and for the two mixed.
    friend bool operator==(Amount a, Amount b) noexcept { return a.m_value == b.m_value; }
    friend bool operator<(Amount a, Amount b) noexcept { return a.m_value < b.m_value; }
    friend bool operator<=(Amount a, Amount b) noexcept { return a.m_value <= b.m_value; }
    friend bool operator>(Amount a, Amount b) noexcept { return b < a; }
    friend bool operator>=(Amount a, Amount b) noexcept { return b <= a; }

private:
    constexpr Amount(double value, bool is_integer) noexcept : m_value(value), m_is_integer(is_integer) {}

    [[nodiscard]] bool in_range() const noexcept { return std::fabs(m_value) < 0x1p53; }

    // 16 bytes in all, so that an amount travels in two registers.
    double m_value = 0.0;
    bool m_is_integer = false;
};

// round(x, 2) by exact decimal formatting and correctly rounded parsing:
// right for every double, and slow. round2 takes it outside the range where
// its own arithmetic is exact.
double round2_by_digits(double x);

// round(x, 2) of the host runtime on a double: correctly rounded to two
// decimals, ties to even on the exact stored value; inf and nan unchanged.
//
// For 2**-30 <= |x| < 2**45 the exact product 100|x| is split by fma into
// its rounded double p and the error e, both exact (the product does not
// underflow). Every half-integer below 2**52 is a double, so when p is not
// one, 100|x| lies on p's side of every half-integer and rounds to the same
// integer n as p; when p is one, the sign of e decides, and a zero e is the
// true tie, which goes to even. n is an integer below 2**52, so n / 100 is
// the correctly rounded double of the decimal n/100, which is what the
// runtime parses back. The sign is x's, so -0.001 gives -0.0.
inline double round2(double x) {
    const double magnitude = std::fabs(x);
    if (!(magnitude >= 0x1p-30 && magnitude < 0x1p45)) {
        return round2_by_digits(x);
    }
    const double scaled = 100.0 * magnitude;
    const double error = std::fma(100.0, magnitude, -scaled);
    // Adding and taking away 2**52 rounds a double in [0, 2**52) to an
    // integer, ties to even, in the default rounding mode.
    double whole = (scaled + 0x1p52) - 0x1p52;
    const double fraction = scaled - whole;  // exact, in [-0.5, 0.5]
    if (fraction == 0.5 && error > 0.0) {
        whole += 1.0;
    } else if (fraction == -0.5 && error < 0.0) {
        whole -= 1.0;
    }
    return std::copysign(whole / 100.0, x);
}

// R(x): integers unchanged, reals through round2.
inline Amount round2(Amount x) { return x.is_integer() ? x : Amount::real(round2(x.to_double())); }

}  // namespace velmora::core
