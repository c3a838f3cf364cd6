// The draw as the call random.sample(candidates, 3), its result checked.
#pragma once

#include <array>

#include "host.hpp"
#include "pocket_bits.hpp"

namespace velmora {

// The candidates, the pockets 0-36 missing from a set in ascending order,
// in a new list.
python::OwnedRef candidate_list(const core::Candidates& candidates);

// sample(candidates, 3), where `candidates` are the pockets missing from
// `covered`: three distinct uncovered pockets in the order drawn, or
// ValueError when the call gives anything else.
std::array<int, 3> call_sample(python::BorrowedRef sample, const core::Candidates& candidates,
                               core::PocketSet covered);

}  // namespace velmora
