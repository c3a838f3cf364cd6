// The stock generator's Random.sample(candidates, 3), made here from the
// same getrandbits(k) calls, in the same order, on the same generator.
#include "simulated/sample_in_place.hpp"

#include <bit>
#include <cstdint>

namespace velmora {

namespace {

// generator.getrandbits(k) for the k of a population. What it gives for so
// few bits is an exact int of one digit, read in place.
class RandomBits {
public:
    RandomBits(PyObject* generator, PyCFunction getrandbits, int population) noexcept
        : m_generator(generator),
          m_getrandbits(getrandbits),
          m_bits(small_int(static_cast<int>(std::bit_width(static_cast<unsigned>(population))))) {}

    [[nodiscard]] long next() const {
        const python::OwnedRef value = python::require(m_getrandbits(m_generator, m_bits.get()));
        auto* number = reinterpret_cast<PyLongObject*>(value.get());
        if (!PyLong_CheckExact(value.get()) || PyUnstable_Long_IsCompact(number) == 0) {
            throw Error(Error::Kind::runtime, "getrandbits() gave no small int");
        }
        return static_cast<long>(PyUnstable_Long_CompactValue(number));
    }

private:
    PyObject* m_generator;
    PyCFunction m_getrandbits;
    python::BorrowedRef m_bits;
};

// _randbelow_with_getrandbits(generator, n).
int randbelow(const RandomBits& bits, int n) {
    long value = bits.next();
    while (value >= n) {
        value = bits.next();
    }
    return static_cast<int>(value);
}

}  // namespace

std::array<int, 3> sample_in_place(PyObject* generator, PyCFunction getrandbits,
                                   const core::Candidates& candidates) {
    const int n = candidates.size();
    const RandomBits bits(generator, getrandbits, n);
    std::uint64_t selected = 0;
    std::array<int, 3> chosen{};
    for (int& pocket : chosen) {
        int index = randbelow(bits, n);
        while (((selected >> index) & 1U) != 0) {
            index = randbelow(bits, n);
        }
        selected |= std::uint64_t{1} << index;
        pocket = candidates.at(index);
    }
    return chosen;
}

}  // namespace velmora
