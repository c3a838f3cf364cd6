// The draw of three added pockets: random.sample(candidates, 3) on the
// bound random module, as a lookup at this draw finds it.
//
// Most of the cost of a simulated game is that call: Random.sample is Python
// code around a few getrandbits() calls. While the draw's guard
// (draw_guard.cpp) holds, the draw is made in place instead
// (sample_in_place.cpp): the same
// getrandbits(k) calls on the same generator, in the same order, keeping the
// same candidates, so the pockets and the generator's state come out as the
// call would leave them. Anything else makes the call (sample_call.cpp).
#include "simulated/random_draw.hpp"

#include "simulated/sample_call.hpp"
#include "simulated/sample_in_place.hpp"
#include "simulated/simulated_state.hpp"

namespace velmora {

std::array<int, 3> draw_three(const GameHost& host, PocketSet covered) {
    DrawGuard& guard = simulated_state().draw_guard;
    const core::Candidates candidates(covered);
    // While nothing changed, the kept lookup and pointer tests decide, and
    // no Python code runs before the draw: the lookup stays borrowed.
    if (PyObject* generator = guard.seen_generator(guard.kept_sample(host.random()), candidates.size())) {
        return sample_in_place(generator, guard.bit_source(), candidates);
    }
    const python::OwnedRef sample = guard.sample_of(host.random());
    if (PyObject* generator = guard.in_place_generator(sample.get(), candidates.size())) {
        return sample_in_place(generator, guard.bit_source(), candidates);
    }
    return call_sample(sample, candidates, covered);
}

void prepare_random_draw() { simulated_state().draw_guard.prepare(); }

}  // namespace velmora
