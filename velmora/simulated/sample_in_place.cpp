// The stock generator's Random.sample(candidates, 3), made here from the
// same getrandbits(k) calls, in the same order, on the same generator.
#include "simulated/sample_in_place.hpp"

#include <bit>
#include <cstdint>

namespace velmora {

namespace {

// generator.getrandbits(k) for the k of a population. What it gives for so
// few bits is an exact int of one digit below 2**k, read in place.
class RandomBits {
public:
    RandomBits(PyObject* generator, PyCFunction getrandbits, int population) noexcept
        : m_generator(generator),
          m_getrandbits(getrandbits),
          m_width(static_cast<int>(std::bit_width(static_cast<unsigned>(population)))),
          m_bits(small_int(m_width)) {}

    [[nodiscard]] unsigned next() const {
        const python::OwnedRef value = python::require(m_getrandbits(m_generator, m_bits.get()));
        auto* number = reinterpret_cast<PyLongObject*>(value.get());
        if (!PyLong_CheckExact(value.get()) || PyUnstable_Long_IsCompact(number) == 0) {
            throw Error(Error::Kind::runtime, "getrandbits() gave no small int");
        }
        const auto bits = static_cast<unsigned long>(PyUnstable_Long_CompactValue(number));
        if ((bits >> m_width) != 0) {
            throw Error(Error::Kind::runtime, "getrandbits() gave more bits than asked for");
        }
        return static_cast<unsigned>(bits);
    }

private:
    PyObject* m_generator;
    PyCFunction m_getrandbits;
    int m_width;
    python::BorrowedRef m_bits;
};

}  // namespace

std::array<int, 3> sample_in_place(PyObject* generator, PyCFunction getrandbits,
                                   const core::Candidates& candidates) {
    const auto n = static_cast<unsigned>(candidates.size());
    const RandomBits bits(generator, getrandbits, candidates.size());
    // Each pick takes _randbelow(n) again while the index was taken before,
    // and _randbelow(n) takes getrandbits(k) again while the value is n or
    // more: either way the next value is asked for. So the picks are the
    // first three values below n not taken yet, in the order drawn, and one
    // loop makes them with a single exit, whatever the values were.
    // Worked out as masks, not branches: no branch depends on the values.
    // The picks are kept a byte each in one register until the end, since
    // reading back an array written an element at a time stalls.
    std::uint64_t taken = 0;
    std::uint32_t picks = 0;
    unsigned picked = 0;
    do {
        const std::uint64_t index = bits.next();  // below 2**k <= 64
        const std::uint64_t fresh = static_cast<std::uint64_t>(index < n) & ~(taken >> index) & 1U;
        const auto pocket = static_cast<std::uint32_t>(candidates.at(static_cast<int>(index & (0 - fresh))));
        picks |= (pocket & (0 - static_cast<std::uint32_t>(fresh))) << (8 * picked);
        taken |= fresh << index;
        picked += static_cast<unsigned>(fresh);
    } while (picked < 3);
    return {static_cast<int>(picks & 0xFFU), static_cast<int>((picks >> 8) & 0xFFU),
            static_cast<int>((picks >> 16) & 0xFFU)};
}

}  // namespace velmora
