// The uncovered pockets of a set, counted and indexed through the byte
// tables, against a plain walk over the 37 pockets.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pocket_bits.hpp"

using velmora::core::all_pockets;
using velmora::core::Candidates;
using velmora::core::in_set;
using velmora::core::pocket_count;
using velmora::core::PocketSet;

namespace {

// The candidates as the plain rendering builds its list.
std::vector<int> uncovered_by_walk(PocketSet covered) {
    std::vector<int> pockets;
    for (int pocket = 0; pocket < pocket_count; ++pocket) {
        if (!in_set(covered, pocket)) {
            pockets.push_back(pocket);
        }
    }
    return pockets;
}

void expect_same_as_walk(PocketSet covered) {
    const std::vector<int> expected = uncovered_by_walk(covered);
    const Candidates candidates(covered);
    ASSERT_EQ(candidates.size(), static_cast<int>(expected.size())) << "covered " << std::hex << covered;
    for (int index = 0; index < candidates.size(); ++index) {
        ASSERT_EQ(candidates.at(index), expected[static_cast<std::size_t>(index)])
            << "covered " << std::hex << covered << ", index " << std::dec << index;
    }
}

// The edges of the 2^37 sets: none and all covered, each pocket alone and
// each pocket missing, and the runs up to and from every byte boundary.
std::vector<PocketSet> edge_sets() {
    std::vector<PocketSet> sets = {0, all_pockets};
    for (int pocket = 0; pocket < pocket_count; ++pocket) {
        const PocketSet one = PocketSet{1} << pocket;
        const PocketSet below = one - 1;
        sets.insert(sets.end(), {one, all_pockets & ~one, below, all_pockets & ~below});
    }
    for (int boundary = 8; boundary < pocket_count; boundary += 8) {
        const PocketSet low_byte = PocketSet{0xFF} << (boundary - 8);
        const PocketSet straddling = PocketSet{3} << (boundary - 1);
        sets.insert(sets.end(), {low_byte, all_pockets & ~low_byte, straddling, all_pockets & ~straddling});
    }
    return sets;
}

TEST(PocketBits, EdgesOfTheSpaceMatchThePlainWalk) {
    for (const PocketSet covered : edge_sets()) {
        expect_same_as_walk(covered);
    }
}

TEST(PocketBits, SetsDrawnAtRandomMatchThePlainWalk) {
    std::mt19937_64 generator(20261223);
    // Uniform sets, and sparse and dense ones, as games make them.
    for (int round = 0; round < 20000; ++round) {
        const PocketSet uniform = generator() & all_pockets;
        const PocketSet sparse = generator() & generator() & generator() & all_pockets;
        expect_same_as_walk(uniform);
        expect_same_as_walk(sparse);
        expect_same_as_walk(all_pockets & ~sparse);
    }
}

TEST(PocketBits, BitsOutsideThePocketsAreNoCandidates) {
    const PocketSet beyond = ~all_pockets;
    EXPECT_EQ(Candidates(beyond).size(), pocket_count);
    EXPECT_EQ(Candidates(beyond | 1U).at(0), 1);
    EXPECT_EQ(Candidates(beyond | (all_pockets >> 1)).at(0), 36);
}

}  // namespace
