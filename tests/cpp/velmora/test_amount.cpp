// Amounts keep the runtime's number semantics; R(x) is round(x, 2).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "amount.hpp"

using velmora::Error;
using velmora::core::Amount;
using velmora::core::round2;

namespace {

// An independent rendering of round(x, 2): the C library's exact "%.2f"
// formatting, parsed back with strtod.
double printf_round2(double x) {
    char digits[512];
    std::snprintf(digits, sizeof digits, "%.2f", x);
    return std::strtod(digits, nullptr);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Round2, MatchesTheRuntimesWorkedValues) {
    struct Case {
        double x;
        double expected;
    };
    // Ties go to even on the stored value; 2.675 and 1.115 are stored below
    // their halves, 0.375 and 0.125 are exact.
    const Case cases[] = {{0.125, 0.12},  {0.375, 0.38},  {2.675, 2.67},        {1.115, 1.11},
                          {100.125, 100.12}, {0.30000000000000004, 0.3}, {0.8999999999999999 / 9, 0.1},
                          {-0.125, -0.12}, {0.005, 0.01}, {0.015, 0.01}, {1e300, 1e300}, {123456789.125, 123456789.12}};
    for (const Case& c : cases) {
        EXPECT_TRUE(same_bits(round2(c.x), c.expected)) << c.x << " gave " << round2(c.x);
    }
}

TEST(Round2, KeepsSignedZeroInfinityAndNan) {
    EXPECT_TRUE(std::signbit(round2(-0.001)));
    EXPECT_EQ(round2(-0.001), 0.0);
    EXPECT_EQ(round2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(round2(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Round2, AgreesWithTheCLibraryOnRandomValues) {
    std::mt19937_64 generator(20261222);
    std::uniform_int_distribution<int> cents(-10'000'000, 10'000'000);
    std::uniform_real_distribution<double> noise(-0.006, 0.006);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 200'000; ++i) {
        // Values near ties, the hard cases, and arbitrary doubles.
        const double near_tie = (cents(generator) + 0.5) / 100.0 + noise(generator) * 1e-12;
        std::uint64_t raw = bits(generator);
        double arbitrary = 0.0;
        std::memcpy(&arbitrary, &raw, sizeof arbitrary);
        for (double x : {near_tie, arbitrary}) {
            if (std::isfinite(x)) {
                ASSERT_TRUE(same_bits(round2(x), printf_round2(x))) << x;
            }
        }
    }
}

TEST(Amount, IntegersStayIntegersAndRealsSpread) {
    const Amount three = Amount::integer(3);
    const Amount half = Amount::real(0.5);
    EXPECT_TRUE((three + Amount::integer(4)).is_integer());
    EXPECT_TRUE((three * Amount::integer(4)).is_integer());
    EXPECT_TRUE((three - Amount::integer(4)).is_integer());
    EXPECT_EQ((three - Amount::integer(4)).integer_value(), -1);
    EXPECT_FALSE((three + half).is_integer());
    EXPECT_FALSE((half * three).is_integer());
    // Division is real division, even of integers that divide evenly.
    const Amount quotient = Amount::integer(6) / Amount::integer(3);
    EXPECT_FALSE(quotient.is_integer());
    EXPECT_EQ(quotient.to_double(), 2.0);
    // R(x) leaves an integer alone.
    EXPECT_TRUE(round2(Amount::integer(7)).is_integer());
}

TEST(Amount, ComparesIntegersWithRealsExactly) {
    const Amount big = Amount::integer((std::int64_t{1} << 53) - 1);
    EXPECT_TRUE(big < Amount::real(9007199254740992.0));
    EXPECT_TRUE(Amount::integer(2) == Amount::real(2.0));
    EXPECT_TRUE(Amount::integer(2) <= Amount::real(2.0));
    EXPECT_FALSE(Amount::integer(2) < Amount::real(2.0));
    const Amount nan = Amount::real(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan < Amount::integer(1));
    EXPECT_FALSE(nan >= Amount::integer(1));
}

TEST(Amount, RefusesIntegersThatWouldLoseDigits) {
    const std::int64_t limit = Amount::integer_limit;
    EXPECT_THROW(Amount::integer(limit), Error);
    EXPECT_THROW(Amount::integer(-limit), Error);
    EXPECT_NO_THROW(Amount::integer(limit - 1));
    try {
        (void)(Amount::integer(limit - 1) + Amount::integer(1));
        FAIL() << "sum past 2**53 accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::overflow);
    }
    EXPECT_THROW((void)(Amount::integer(std::int64_t{1} << 40) * Amount::integer(std::int64_t{1} << 40)), Error);
}

TEST(Amount, DivisionByZeroUsesTheRuntimesWording) {
    struct Case {
        Amount divisor;
        Amount dividend;
        const char* message;
    };
    const Case cases[] = {{Amount::integer(0), Amount::integer(1), "division by zero"},
                          {Amount::real(0.0), Amount::integer(1), "float division by zero"},
                          {Amount::integer(0), Amount::real(1.0), "float division by zero"},
                          {Amount::real(-0.0), Amount::real(1.0), "float division by zero"}};
    for (const Case& c : cases) {
        try {
            (void)(c.dividend / c.divisor);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::zero_division);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}
