// The wheel order table and the walks along it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "wheel.hpp"

using velmora::core::Direction;
using velmora::core::first_uncovered;
using velmora::core::wheel_order;
using velmora::core::wheel_position;

// Checks the wheel table and the circular walk over it. The table has 37 entries, so 37 distinct
// values with least 0 and greatest 36 leave no pocket missing or repeated. The walks start from a
// table position, which wheel_position gives for a pocket.
TEST(Wheel, HoldsEveryPocketOnce) {
    std::set<int> pockets(wheel_order.begin(), wheel_order.end());
    EXPECT_EQ(pockets.size(), 37U);
    EXPECT_EQ(*pockets.begin(), 0);
    EXPECT_EQ(*pockets.rbegin(), 36);
    EXPECT_EQ(wheel_position(26), 36);
    EXPECT_FALSE(wheel_position(37).has_value());
    EXPECT_FALSE(wheel_position(-1).has_value());
}

TEST(Wheel, WalksPastCoveredPocketsInBothDirections) {
    // The overlap example: 25, 17, 34 and 6 covered, walking from 6.
    std::set<int> covered{25, 17, 34, 6};
    // Captures the set by reference, so the 27 inserted below is covered for the second walk.
    auto is_covered = [&](int pocket) { return covered.count(pocket) != 0; };
    EXPECT_EQ(first_uncovered(*wheel_position(6), Direction::next, is_covered), 27);
    covered.insert(27);
    // Backwards from 6 the walk passes 34, 17 and 25 before it stops at 2.
    EXPECT_EQ(first_uncovered(*wheel_position(6), Direction::previous, is_covered), 2);
}

TEST(Wheel, WrapsAroundTheTableEnds) {
    std::set<int> covered{3, 26, 0};
    auto is_covered = [&](int pocket) { return covered.count(pocket) != 0; };
    EXPECT_EQ(first_uncovered(*wheel_position(3), Direction::next, is_covered), 32);
    // Position 0 steps back to 36: 0, 26 and 3 are passed, then 35.
    EXPECT_EQ(first_uncovered(*wheel_position(0), Direction::previous, is_covered), 35);
    auto nothing_covered = [](int) { return false; };
    EXPECT_EQ(first_uncovered(*wheel_position(26), Direction::next, nothing_covered), 26);
}
