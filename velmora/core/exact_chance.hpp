// The exact chance of a simulated game on a fair single-zero wheel.
//
// A game is a walk over its states (balance, losses in the current cycle).
// On a fair wheel a spin that covers n pockets wins with probability n/37,
// whichever pockets they are, so the added pockets' draw does not matter and
// the walk is a Markov chain. From each balance at which a cycle starts, the
// cycle runs through its losses with the game's own arithmetic (the stake
// schedule, R(x), the stop tests before every spin, amounts of the runtime's
// kinds) and either ends the game or, at a win, starts a new cycle at another
// balance. The chance of reaching the goal, the expected final balance and
// the expected number of spins are solved over that graph of cycle starts
// in one pass: each group of cycle starts that can reach one another
// (strongly connected) after every group it leads to. A group of one cycle
// start that cannot return to itself, which is all of them whenever every
// cycle gains, is exact in one step; a larger group is iterated until its
// figures settle.
#pragma once

#include <cstddef>
#include <functional>

#include "amount.hpp"

namespace velmora::core {

// The four amounts of a game, as the simulator takes them.
struct GameAmounts {
    Amount base_unit;
    Amount initial_balance;
    Amount goal;
    Amount max_loss;
};

// States beyond which a game is not computed.
inline constexpr std::size_t exact_chance_state_limit = 10'000'000;

struct ExactChance {
    enum class Answer {
        computed,
        too_many_states,  // the game reaches more than `states` states
        bets_stay_zero,   // every bet is 0: the game would never end
        without_bounds,   // an infinite goal and loss limit: it would never end
        unsettled,        // a group of cycle starts that lead back to one another did not settle
    };
    Answer answer = Answer::computed;
    // The states (balance, losses in the cycle) the game can reach, each
    // tested once before its spin; with too_many_states, the limit.
    std::size_t states = 0;
    double success = 0.0;        // probability of reaching the goal, 0 to 1
    double final_balance = 0.0;  // expected balance at the game's end
    double spins = 0.0;          // expected number of spins
};

// The chance of the game `game` on a fair wheel. `pause` is called every few
// thousand states and may throw to stop the computation (an interrupt);
// the error goes on to the caller. Amount arithmetic fails as in the game
// (ResultOutOfRange).
ExactChance exact_chance(const GameAmounts& game, std::size_t state_limit, const std::function<void()>& pause);

}  // namespace velmora::core
