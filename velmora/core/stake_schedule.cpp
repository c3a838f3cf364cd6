// The refusal of a game that could never end.
#include "stake_schedule.hpp"

namespace velmora::core {

// Builds the error and returns it, leaving the throw to the caller. Live play names two roundings
// because both must be 0: at base unit 0.001, 0.003 rounds to 0 but 0.006 to 0.01.
Error zero_bets_refusal(const char* entry_point, Play play, const std::string& shown,
                        const std::string& smallest_shown) {
    const bool live = play == Play::live;
    return {Error::Kind::value,
            std::string(entry_point) + "(): every bet is 0 at base_unit " + shown + " (" +
                (live ? "round(3 * base_unit, 2) and round(6 * base_unit, 2) are 0" : "round(3 * base_unit, 2) is 0") +
                "), so no spin could change the balance and the " + (live ? "play" : "game") +
                " would never end; the smallest base unit that plays is " + smallest_shown};
}

}  // namespace velmora::core
