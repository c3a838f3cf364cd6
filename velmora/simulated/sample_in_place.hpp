// The stock generator's Random.sample(candidates, 3), made here from the
// same getrandbits(k) calls.
#pragma once

#include <array>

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

// Random.sample(generator, candidates, 3) of the runtime, with the
// generator's getrandbits given as its C function (METH_O). Its steps, for
// a population of n > 21: three times, an index is drawn by
// _randbelow(n), and drawn again while it was drawn before; the candidate
// at each new index is taken in turn. _randbelow(n) of a generator with
// getrandbits takes getrandbits(k) for the bit length k of n, again and
// again until the value is below n.
std::array<int, 3> sample_in_place(PyObject* generator, PyCFunction getrandbits,
                                   const core::Candidates& candidates);

}  // namespace velmora
