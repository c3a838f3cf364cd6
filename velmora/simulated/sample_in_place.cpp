// The stock generator's Random.sample(candidates, 3), made here from the
// same getrandbits(k) calls, in the same order, on the same generator.
#include "simulated/sample_in_place.hpp"

#include <bit>

namespace velmora {

namespace {

constexpr unsigned most_bits = 6;  // the bit length of 34, the most candidates of a game
constexpr long block_size = long{1} << most_bits;

// What getrandbits(k) gave, the generic way: an exact int of one digit
// below 2**k, read in place, its reference dropped.
unsigned read_bits(PyObject* given, unsigned width) {
    const python::OwnedRef value = python::require(given);
    auto* number = reinterpret_cast<PyLongObject*>(value.get());
    if (!PyLong_CheckExact(value.get()) || PyUnstable_Long_IsCompact(number) == 0) {
        throw Error(Error::Kind::runtime, "getrandbits() gave no small int");
    }
    const auto bits = static_cast<unsigned long>(PyUnstable_Long_CompactValue(number));
    if ((bits >> width) != 0) {
        throw Error(Error::Kind::runtime, "getrandbits() gave more bits than asked for");
    }
    return static_cast<unsigned>(bits);
}

}  // namespace

SmallIntBlock SmallIntBlock::find() noexcept {
    // The runtime's cached small ints: these calls cannot fail, and hand
    // out immortal objects, whose references need no drop.
    auto* const first = reinterpret_cast<PyLongObject*>(PyLong_FromLong(0));
    const SmallIntBlock block{first, true};
    for (long value = 1; value < block_size; ++value) {
        if (block.offset_of(PyLong_FromLong(value)) != static_cast<std::uintptr_t>(value) << shift) {
            return {};
        }
    }
    return block;
}

std::array<int, 3> sample_in_place(PyObject* generator, const BitSource& bits, const core::Candidates& candidates) {
    const auto n = static_cast<unsigned>(candidates.size());
    const auto width = static_cast<unsigned>(std::bit_width(n));
    const PyCFunction getrandbits = bits.getrandbits;
    const SmallIntBlock small_ints = bits.small_ints;
    constexpr unsigned shift = SmallIntBlock::shift;
    // A value lies in the block, and below 2**k, exactly when its offset
    // from the int 0 is below this; anything else is read the generic way.
    const std::uintptr_t block_limit = small_ints.found ? std::uintptr_t{1} << (width + shift) : 0;
    PyObject* const width_object = small_ints.found ? reinterpret_cast<PyObject*>(small_ints.first + width)
                                                    : small_int(static_cast<int>(width)).get();
    // Each pick takes _randbelow(n) again while the index was taken before,
    // and _randbelow(n) takes getrandbits(k) again while the value is n or
    // more: either way the next value is asked for. So the picks are the
    // first three values below n not taken yet, in the order drawn, and one
    // loop makes them with a single exit, whatever the values were; the
    // values from n to 2**k - 1 count as taken from the start. No branch
    // depends on the values: a fresh pick is shifted in, a byte each, into
    // one register (reading back an array written an element at a time
    // stalls), behind a marker bit that reaches bit 24 with the third.
    std::uint64_t taken = ~std::uint64_t{0} << n;
    std::uint32_t picks = 1;
    do {
        PyObject* given = getrandbits(generator, width_object);
        const std::uintptr_t offset = small_ints.offset_of(given);
        const std::uint64_t index = offset < block_limit ? offset >> shift : read_bits(given, width);  // < 2**k
        const std::uint64_t fresh = ~(taken >> index) & 1U;
        const std::uint32_t shifted_in = (picks << 8) | static_cast<std::uint32_t>(candidates.at(index));
        picks = fresh != 0 ? shifted_in : picks;
        taken |= fresh << index;
    } while (picks < (std::uint32_t{1} << 24));
    return {static_cast<int>((picks >> 16) & 0xFFU), static_cast<int>((picks >> 8) & 0xFFU),
            static_cast<int>(picks & 0xFFU)};
}

}  // namespace velmora
