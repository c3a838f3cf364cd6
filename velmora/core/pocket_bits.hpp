// Sets of pockets as bits, and the uncovered pockets of a set as a list
// that is indexed without building it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wheel.hpp"

namespace velmora::core {

// Covered pockets as a set of bits: bit p is pocket p.
using PocketSet = std::uint64_t;

inline constexpr PocketSet all_pockets = (PocketSet{1} << pocket_count) - 1;

// Whether pocket 0-36 is in the set.
constexpr bool in_set(PocketSet set, long pocket) noexcept { return ((set >> pocket) & 1U) != 0; }

// For every byte, how many bits it has set and where they are: a count and
// a select over the 37 pocket bits, with no call and no branch that
// depends on the pockets.
struct ByteBits {
    std::array<std::uint8_t, 256> count{};
    std::array<std::array<std::uint8_t, 8>, 256> position{};
};

inline constexpr ByteBits byte_bits = [] {
    ByteBits made{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint8_t set = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            if (((byte >> bit) & 1U) != 0) {
                made.position[byte][set++] = bit;
            }
        }
        made.count[byte] = set;
    }
    return made;
}();

// The pockets 0-36 missing from `covered`, in ascending order, as a list of
// them would hold them; and how many of them lie in the bytes below each
// byte: before[b] for bytes 0 to b - 1, before[5] for all.
class Candidates {
public:
    explicit constexpr Candidates(PocketSet covered) noexcept : m_uncovered(~covered & all_pockets) {
        for (std::size_t byte = 0; byte < 5; ++byte) {
            m_before[byte + 1] = m_before[byte] + byte_bits.count[(m_uncovered >> (8 * byte)) & 0xFFU];
        }
    }

    [[nodiscard]] constexpr int size() const noexcept { return m_before[5]; }

    // Candidate `index` (0 to size() - 1), as candidates[index] finds it.
    [[nodiscard]] constexpr int at(int index) const noexcept {
        std::size_t byte = 0;
        for (std::size_t boundary = 1; boundary < 5; ++boundary) {
            byte += static_cast<std::size_t>(index >= m_before[boundary]);
        }
        const auto bits = static_cast<std::size_t>((m_uncovered >> (8 * byte)) & 0xFFU);
        return static_cast<int>(8 * byte) +
               byte_bits.position[bits][static_cast<std::size_t>(index - m_before[byte])];
    }

private:
    PocketSet m_uncovered;
    std::array<int, 6> m_before{};
};

}  // namespace velmora::core
