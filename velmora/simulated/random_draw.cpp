// The draw of three added pockets: random.sample(candidates, 3) on the
// bound random module, as a lookup at this draw finds it.
//
// Most of the cost of a simulated game is that call: Random.sample is Python
// code around a few getrandbits() calls. While the guard of stock_sample.cpp
// holds, the draw is made in place instead (sample_in_place.cpp): the same
// getrandbits(k) calls on the same generator, in the same order, keeping the
// same candidates, so the pockets and the generator's state come out as the
// call would leave them. Anything else makes the call (sample_call.cpp).
#include "simulated/random_draw.hpp"

#include "simulated/sample_call.hpp"
#include "simulated/sample_in_place.hpp"
#include "simulated/stock_sample.hpp"

namespace velmora {

std::array<int, 3> draw_three(const GameHost& host, PocketSet covered) {
    StockSample& stock = StockSample::of_process();
    const python::OwnedRef sample = stock.sample_of(host.random());
    const core::Candidates candidates(covered);
    if (PyObject* generator = stock.in_place_generator(sample.get(), candidates.size())) {
        return sample_in_place(generator, stock.getrandbits(), candidates);
    }
    return call_sample(sample, covered);
}

void prepare_random_draw() { StockSample::of_process().prepare(); }

}  // namespace velmora
