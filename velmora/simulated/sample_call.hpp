// The draw as the call random.sample(candidates, 3), its result checked.
#pragma once

#include <array>

#include "host.hpp"
#include "pocket_bits.hpp"

namespace velmora {

// The candidates: the pockets 0-36 missing from `covered`, in ascending
// order, in a new list.
python::OwnedRef candidate_list(core::PocketSet covered);

// sample(candidates, 3): three distinct uncovered pockets in the order
// drawn, or ValueError when the call gives anything else.
std::array<int, 3> call_sample(python::BorrowedRef sample, core::PocketSet covered);

}  // namespace velmora
