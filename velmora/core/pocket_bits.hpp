// Sets of pockets as bits, and the uncovered pockets of a set as the list
// that random.sample is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wheel.hpp"

namespace velmora::core {

// Covered pockets as a set of bits: bit p is pocket p.
using PocketSet = std::uint64_t;

inline constexpr PocketSet all_pockets = (PocketSet{1} << pocket_count) - 1;

// Whether pocket 0-36 is in the set.
constexpr bool in_set(PocketSet set, long pocket) noexcept { return ((set >> pocket) & 1U) != 0; }

// For every byte, how many bits it has set and where they are, lowest
// first: the uncovered pockets listed with no branch that depends on them.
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
// them would hold them. Made once per draw, which indexes it or hands it to
// the call as a list: each byte of the set writes the positions of its bits
// as 8 pockets at once, and the next byte starts where its own pockets end.
class Candidates {
public:
    explicit Candidates(PocketSet covered) noexcept {
        const PocketSet uncovered = ~covered & all_pockets;
        std::size_t size = 0;
        for (std::size_t byte = 0; byte < 5; ++byte) {
            const auto bits = static_cast<std::size_t>((uncovered >> (8 * byte)) & 0xFFU);
            std::uint64_t pockets = 0;
            std::memcpy(&pockets, byte_bits.position[bits].data(), sizeof pockets);
            // A position is below 8 and the byte's first pocket at most 32:
            // no lane carries into the next.
            pockets += std::uint64_t{0x0101010101010101} * (8 * byte);
            std::memcpy(m_pockets.data() + size, &pockets, sizeof pockets);
            size += byte_bits.count[bits];
        }
        m_size = static_cast<int>(size);
    }

    [[nodiscard]] int size() const noexcept { return m_size; }

    // Candidate `index` (0 to size() - 1), as candidates[index] finds it.
    [[nodiscard]] int at(int index) const noexcept { return m_pockets[static_cast<std::size_t>(index)]; }

    // The same for any index below 64, which a draw may read before it
    // knows that the index is a candidate's: past size(), an unspecified
    // pocket.
    [[nodiscard]] int at(std::uint64_t index) const noexcept { return m_pockets[index & 63U]; }

private:
    // 64 and 8 to spare past the last pocket: any 6-bit index may be read,
    // and the last byte's write is 8 wide.
    std::array<std::uint8_t, 64 + 8> m_pockets{};
    int m_size = 0;
};

}  // namespace velmora::core
