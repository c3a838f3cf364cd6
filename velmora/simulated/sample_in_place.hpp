// The stock generator's Random.sample(candidates, 3), made here from the
// same getrandbits(k) calls.
#pragma once

#include <array>
#include <cstdint>

#include "host.hpp"
#include "pocket_bits.hpp"

namespace velmora {

// Whether the selection emulated here is the one sample makes for `n`
// candidates: with k = 3 it keeps a set of the drawn indices once the
// population is larger than 21, and every game draws from more than that.
constexpr bool sample_keeps_a_set(int n) noexcept { return n > 21; }

// The candidate counts a game can have: 37 pockets less 3, 6, 9 or 12 covered.
inline constexpr std::array<int, 4> game_candidate_counts = {34, 31, 28, 25};
static_assert(sample_keeps_a_set(game_candidate_counts.back()), "sample would pick from a pool list instead");

// The runtime's cached ints 0 to 63, which is all that getrandbits(k) can
// give for the k of a game (6 bits at most), when they lie one after
// another as the elements of one array, as the runtime holds them: then
// the address of what getrandbits gave is its value, read with one
// subtraction, one comparison and one shift. They are immortal, so the
// reference that getrandbits handed over needs no drop. Found once, at load.
struct SmallIntBlock {
    // The distance from one int to the next, a power of two.
    static constexpr unsigned shift = 5;
    static_assert(sizeof(PyLongObject) == std::size_t{1} << shift, "an int of one digit is 32 bytes");

    PyLongObject* first = nullptr;  // the int 0, the first element
    bool found = false;             // false: every value is read the generic way

    // How far `object` lies from the int 0, in bytes (wrapped around when
    // it lies before it).
    [[nodiscard]] std::uintptr_t offset_of(PyObject* object) const noexcept {
        return reinterpret_cast<std::uintptr_t>(object) - reinterpret_cast<std::uintptr_t>(first);
    }

    static SmallIntBlock find() noexcept;
};

// How the draw in place calls getrandbits and reads what it gives.
struct BitSource {
    PyCFunction getrandbits = nullptr;  // the generators' getrandbits, as its C function (METH_O)
    SmallIntBlock small_ints;
};

// Random.sample(generator, candidates, 3) of the runtime, with the
// generator's getrandbits called as `bits` says. Its steps, for a
// population of n > 21: three times, an index is drawn by _randbelow(n),
// and drawn again while it was drawn before; the candidate at each new
// index is taken in turn. _randbelow(n) of a generator with getrandbits
// takes getrandbits(k) for the bit length k of n, again and again until
// the value is below n.
std::array<int, 3> sample_in_place(PyObject* generator, const BitSource& bits, const core::Candidates& candidates);

}  // namespace velmora
