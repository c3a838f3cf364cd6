// Amounts keep the runtime's number semantics; R(x) is round(x, 2).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "amount.hpp"

using velmora::Error;
using velmora::core::Amount;
using velmora::core::round2;
using velmora::core::round2_by_digits;

namespace {

// An independent rendering of round(x, 2): the C library's exact "%.2f"
// formatting, parsed back with strtod.
double printf_round2(double x) {
    // The longest finite double prints as a sign, 309 digits, a point, two decimals and the
    // closing null, 314 bytes in all, so this buffer never cuts the text short. A truncated text
    // would parse back as a different number.
    char digits[512];
    std::snprintf(digits, sizeof digits, "%.2f", x);
    return std::strtod(digits, nullptr);
}

// Compares bytes because == takes 0.0 and -0.0 as equal, and the tests must tell them apart. It
// also means that two NaNs match only when their payloads do.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Round2, MatchesTheRuntime) {
    struct Case {
        double x;
        double expected;
    };
    // round(x, 2) as CPython 3.12 gives it, in hex to keep every bit: the
    // exact ties (odd eighths) going to even; 2.675, 1.115 and 0.015 stored
    // below their halves, 0.005 above; signed zeros; both ends of the fast
    // route (2**-30 and 2**45) and past them; and six random halves of a
    // hundredth with their neighbours one ulp either side.
    const Case cases[] = {
        {0x1.0000000000000p-3, 0x1.eb851eb851eb8p-4}, {0x1.8000000000000p-2, 0x1.851eb851eb852p-2},
        {0x1.4000000000000p-1, 0x1.3d70a3d70a3d7p-1}, {0x1.c000000000000p-1, 0x1.c28f5c28f5c29p-1},
        {0x1.9080000000000p+6, 0x1.907ae147ae148p+6}, {0x1.5666666666666p+1, 0x1.55c28f5c28f5cp+1},
        {0x1.1d70a3d70a3d7p+0, 0x1.1c28f5c28f5c3p+0}, {0x1.47ae147ae147bp-8, 0x1.47ae147ae147bp-7},
        {0x1.eb851eb851eb8p-7, 0x1.47ae147ae147bp-7}, {0x1.999999999999ap-6, 0x1.eb851eb851eb8p-6},
        {-0x1.0000000000000p-3, -0x1.eb851eb851eb8p-4}, {-0x1.47ae147ae147bp-8, -0x1.47ae147ae147bp-7},
        {-0x1.0624dd2f1a9fcp-10, -0x0.0p+0}, {-0x1.47ae147ae147ap-8, -0x0.0p+0}, {0x0.0p+0, 0x0.0p+0},
        {-0x0.0p+0, -0x0.0p+0}, {0x1.9999999999999p-4, 0x1.999999999999ap-4},
        {0x1.3333333333334p-2, 0x1.3333333333333p-2}, {0x1.12e0be826d695p-30, 0x0.0p+0},
        {-0x1.12e0be826d695p-30, -0x0.0p+0}, {0x1.0000000000000p-30, 0x0.0p+0}, {0x1.fffffffffffffp-31, 0x0.0p+0},
        {0x1.0000000000000p+45, 0x1.0000000000000p+45}, {0x1.fffffffffffffp+44, 0x1.0000000000000p+45},
        {-0x1.fffffffffffffp+44, -0x1.0000000000000p+45}, {0x1.47ae147ae1429p+38, 0x1.47ae147ae147bp+38},
        {0x1.d6f3454800000p+26, 0x1.d6f34547ae148p+26}, {0x1.c6bf526340001p+49, 0x1.c6bf526340001p+49},
        {0x1.fffffffffffffp+51, 0x1.fffffffffffffp+51}, {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996},
        {0x0.0000000000001p-1022, 0x0.0p+0}, {0x1.08c9abf0a3d70p+22, 0x1.08c9abeb851ecp+22},
        {0x1.08c9abf0a3d71p+22, 0x1.08c9abf5c28f6p+22}, {0x1.08c9abf0a3d72p+22, 0x1.08c9abf5c28f6p+22},
        {0x1.b69a7251eb851p+20, 0x1.b69a723d70a3dp+20}, {0x1.b69a7251eb852p+20, 0x1.b69a726666666p+20},
        {0x1.b69a7251eb853p+20, 0x1.b69a726666666p+20}, {0x1.b8fb5f851eb84p+19, 0x1.b8fb5f5c28f5cp+19},
        {0x1.b8fb5f851eb85p+19, 0x1.b8fb5f5c28f5cp+19}, {0x1.b8fb5f851eb86p+19, 0x1.b8fb5fae147aep+19},
        {0x1.0486f74ccccccp+22, 0x1.0486f747ae148p+22}, {0x1.0486f74cccccdp+22, 0x1.0486f751eb852p+22},
        {0x1.0486f74cccccep+22, 0x1.0486f751eb852p+22}, {-0x1.04592291eb853p+23, -0x1.045922947ae14p+23},
        {-0x1.04592291eb852p+23, -0x1.045922947ae14p+23}, {-0x1.04592291eb851p+23, -0x1.0459228f5c28fp+23},
        {0x1.db595d0a3d709p+20, 0x1.db595cf5c28f6p+20}, {0x1.db595d0a3d70ap+20, 0x1.db595cf5c28f6p+20},
        {0x1.db595d0a3d70bp+20, 0x1.db595d1eb851fp+20},
    };
    for (const Case& c : cases) {
        // Each route is held to the fixed value separately, so a mistake shared by both still
        // shows. The hexfloat output makes a difference of one ulp visible.
        EXPECT_TRUE(same_bits(round2(c.x), c.expected)) << std::hexfloat << c.x << " gave " << round2(c.x);
        EXPECT_TRUE(same_bits(round2_by_digits(c.x), c.expected)) << std::hexfloat << c.x;
    }
}

TEST(Round2, KeepsSignedZeroInfinityAndNan) {
    // The sign needs its own check, since the equality below accepts -0.0 as 0.0.
    EXPECT_TRUE(std::signbit(round2(-0.001)));
    EXPECT_EQ(round2(-0.001), 0.0);
    EXPECT_EQ(round2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(round2(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
}

namespace {

// Both routes and the C library agree bit for bit.
testing::AssertionResult routes_agree(double x) {
    const double fast = round2(x);
    const double digits = round2_by_digits(x);
    const double library = printf_round2(x);
    // Two comparisons are enough: if the fast result equals both others bit for bit, those two
    // equal each other as well.
    if (same_bits(fast, digits) && same_bits(fast, library)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::hexfloat << x << ": fast " << fast << ", digits " << digits
                                       << ", C library " << library;
}

}  // namespace

TEST(Round2, RoutesAgreeNearEveryKindOfTie) {
    // The fixed seed repeats the same draws on each run with the same toolchain, so a failing
    // value can be reproduced.
    std::mt19937_64 generator(20261222);
    std::uniform_int_distribution<int> exponent(-30, 45);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    for (int i = 0; i < 200'000; ++i) {
        // A half of a hundredth at a random scale of the fast route, and its
        // neighbours up to three ulps either side, both signs: the cases
        // where the split product and its error decide.
        const double magnitude = std::ldexp(mantissa(generator), exponent(generator));
        // Cuts the magnitude to whole hundredths and adds half of one: 2.6789 gives floor(267.89)
        // = 267, then 267.5 / 100 = 2.675. Magnitudes under 0.01 all land on 0.005.
        const double half = (std::floor(magnitude * 100.0) + 0.5) / 100.0;
        double below = half;
        double above = half;
        // Step 0 tries the half itself, when both variables still hold it; steps 1 to 3 try its
        // neighbours.
        for (int step = 0; step < 4; ++step) {
            for (double x : {below, above, -below, -above}) {
                // ASSERT leaves the test at the first disagreement, where EXPECT could report a
                // failure for each of millions of values.
                ASSERT_TRUE(routes_agree(x));
            }
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, std::numeric_limits<double>::infinity());
        }
    }
}

TEST(Round2, RoutesAgreeOnAnyDoubleAndFastRouteEdges) {
    std::mt19937_64 generator(20261223);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 200'000; ++i) {
        const std::uint64_t raw = bits(generator);
        double x = 0.0;
        // Copies the bit pattern, where a conversion would give the integer's numeric value. Every
        // sign, exponent and subnormal can therefore turn up.
        std::memcpy(&x, &raw, sizeof x);
        // Infinities and NaNs are skipped: a NaN's payload need not survive being printed and
        // parsed, so a bit comparison would say nothing about rounding.
        if (std::isfinite(x)) {
            ASSERT_TRUE(routes_agree(x));
        }
    }
    // Around 2**-30 and 2**45, the ends of the fast route, and around every
    // power of two in between, where the spacing of doubles changes.
    for (int power = -31; power <= 46; ++power) {
        double x = std::ldexp(1.0, power);
        // Moves 64 doubles below the power first, so that the 128 upward steps test from there,
        // through the power itself, to 63 doubles above it.
        for (int step = 0; step < 64; ++step) {
            x = std::nextafter(x, 0.0);
        }
        for (int step = 0; step < 128; ++step) {
            ASSERT_TRUE(routes_agree(x));
            ASSERT_TRUE(routes_agree(-x));
            x = std::nextafter(x, std::numeric_limits<double>::infinity());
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
    // One real operand on either side makes the result real, here for a sum and, with the operands
    // swapped, for a product.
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
    // This is 2**53 - 1, one below the real it is compared with, so a comparison that lost the
    // last unit would call them equal.
    const Amount big = Amount::integer((std::int64_t{1} << 53) - 1);
    EXPECT_TRUE(big < Amount::real(9007199254740992.0));
    EXPECT_TRUE(Amount::integer(2) == Amount::real(2.0));
    EXPECT_TRUE(Amount::integer(2) <= Amount::real(2.0));
    EXPECT_FALSE(Amount::integer(2) < Amount::real(2.0));
    const Amount nan = Amount::real(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan < Amount::integer(1));
    // A NaN is unordered, so >= must be false too. Deriving it as "not less than" would make it
    // true, because the < above is false.
    EXPECT_FALSE(nan >= Amount::integer(1));
}

TEST(Amount, RefusesIntegersThatWouldLoseDigits) {
    // The limit is 2**53 and is itself excluded, with either sign. Integers of smaller magnitude
    // convert to double without loss.
    const std::int64_t limit = Amount::integer_limit;
    EXPECT_THROW(Amount::integer(limit), Error);
    EXPECT_THROW(Amount::integer(-limit), Error);
    EXPECT_NO_THROW(Amount::integer(limit - 1));
    // Caught by hand because EXPECT_THROW checks the type of the exception but not its kind.
    try {
        (void)(Amount::integer(limit - 1) + Amount::integer(1));
        FAIL() << "sum past 2**53 accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::overflow);
    }
    // The true product is 2**80, whose low 64 bits are all zero. A range check made only on a
    // wrapped 64-bit product would see 0 and accept it.
    EXPECT_THROW((void)(Amount::integer(std::int64_t{1} << 40) * Amount::integer(std::int64_t{1} << 40)), Error);
    // Right at the edge, where a product held as a double would round.
    EXPECT_EQ((Amount::integer(94906265) * Amount::integer(94906265)).integer_value(), 9007199136250225);
    EXPECT_EQ((Amount::integer(-94906265) * Amount::integer(94906265)).integer_value(), -9007199136250225);
    EXPECT_EQ((Amount::integer(limit - 1) - Amount::integer(limit - 1)).integer_value(), 0);
    // Takes the operation as a callable so that it runs inside the try. If nothing is thrown,
    // "accepted" comes back and fails the comparison with the expected text.
    const auto message_of = [](auto operation) -> std::string {
        try {
            (void)operation();
        } catch (const Error& error) {
            return error.what();
        }
        return "accepted";
    };
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message free. A refused product is described by its two factors.
    EXPECT_EQ(message_of([] { return Amount::integer(94906266) * Amount::integer(-94906266); }).rfind(
                  "the integer result 94906266 * -94906266 ", 0),
              0U);
    // A refused difference is described by its value: -9007199254740991 - 2 = -9007199254740993.
    // No double holds that number, so the digits must come from integer arithmetic.
    EXPECT_EQ(message_of([&] { return Amount::integer(-limit + 1) - Amount::integer(2); }).rfind(
                  "the integer result -9007199254740993 ", 0),
              0U);
}

TEST(Amount, AnIntegerZeroHasNoSign) {
    // 0 * -5 is the runtime's int 0, which adds to -0.0 as 0.0 does.
    const Amount zero = Amount::integer(0) * Amount::integer(-5);
    EXPECT_TRUE(zero.is_integer());
    // Multiplying the doubles 0.0 and -5.0 would give -0.0, so an integer product must not carry
    // that sign over.
    EXPECT_FALSE(std::signbit(zero.to_double()));
    // 0.0 + -0.0 is 0.0 but -0.0 + -0.0 is -0.0, so a sign left hidden in the integer zero would
    // surface in this sum.
    EXPECT_FALSE(std::signbit((zero + Amount::real(-0.0)).to_double()));
    // A real zero does keep its sign when multiplied by an integer; only integer results drop it.
    EXPECT_TRUE(std::signbit((Amount::real(-0.0) * Amount::integer(5)).to_double()));
}

TEST(Amount, DivisionByZeroUsesTheRuntimesWording) {
    // The divisor comes first in each row, so {0, 1} means 1 / 0.
    struct Case {
        Amount divisor;
        Amount dividend;
        const char* message;
    };
    // Two integers give the plain wording, and a real on either side gives the "float" one. A
    // negative zero divisor counts as zero as well.
    const Case cases[] = {{Amount::integer(0), Amount::integer(1), "division by zero"},
                          {Amount::real(0.0), Amount::integer(1), "float division by zero"},
                          {Amount::integer(0), Amount::real(1.0), "float division by zero"},
                          {Amount::real(-0.0), Amount::real(1.0), "float division by zero"}};
    for (const Case& c : cases) {
        try {
            (void)(c.dividend / c.divisor);
            // Unlike FAIL, this records the failure and goes on to the remaining rows.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::zero_division);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}
