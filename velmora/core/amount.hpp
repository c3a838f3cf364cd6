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
#pragma once

#include <cstdint>

#include "error.hpp"

namespace velmora::core {

class Amount {
public:
    static constexpr std::int64_t integer_limit = std::int64_t{1} << 53;  // exclusive

    // An integer amount; overflow error when |value| >= 2**53.
    static Amount integer(std::int64_t value);
    static constexpr Amount real(double value) noexcept { return Amount(value); }

    [[nodiscard]] constexpr bool is_integer() const noexcept { return m_is_integer; }
    [[nodiscard]] constexpr std::int64_t integer_value() const noexcept { return m_integer; }
    // The value as a double; exact for integers.
    [[nodiscard]] constexpr double to_double() const noexcept {
        return m_is_integer ? static_cast<double>(m_integer) : m_real;
    }

    friend Amount operator+(Amount a, Amount b);
    friend Amount operator-(Amount a, Amount b);
    friend Amount operator*(Amount a, Amount b);
    // True division: always a real; zero-division error on a zero divisor.
    friend Amount operator/(Amount a, Amount b);

    friend bool operator==(Amount a, Amount b) noexcept;
    friend bool operator<(Amount a, Amount b) noexcept;
    friend bool operator<=(Amount a, Amount b) noexcept;
    friend bool operator>(Amount a, Amount b) noexcept { return b < a; }
    friend bool operator>=(Amount a, Amount b) noexcept { return b <= a; }

private:
    constexpr explicit Amount(double value) noexcept : m_real(value) {}
    constexpr Amount(std::int64_t value, bool /*integer tag*/) noexcept : m_is_integer(true), m_integer(value) {}

    bool m_is_integer = false;
    std::int64_t m_integer = 0;
    double m_real = 0.0;
};

// round(x, 2) of the host runtime on a double: correctly rounded to two
// decimals, ties to even on the exact stored value; inf and nan unchanged.
double round2(double x);

// R(x): integers unchanged, reals through round2.
Amount round2(Amount x);

}  // namespace velmora::core
