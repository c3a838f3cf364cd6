// The words of each reason.
#include "simulated/why_not.hpp"

namespace velmora {

// Turns a reason into one clause for the load's warning, by a switch that returns fixed words or
// fixed words joined with detail. Detail goes in as it stands, unchecked and unquoted, so whoever
// sets the reason must also supply the form its clause needs: a bare name, a count or a whole
// phrase. An empty detail where one is expected leaves a gap in the sentence.
std::string WhyNot::text() const {
    switch (reason) {
        case Reason::random_not_loaded: return "random is not in sys.modules";
        case Reason::random_class_not_plain: return "random.Random is no plain class";
        case Reason::sample_not_stock: return "random.Random.sample is not the runtime's own";
        case Reason::randbelow_not_stock:
            return "random.Random._randbelow is not the runtime's own _randbelow_with_getrandbits";
        case Reason::getrandbits_not_c_method: return "random.Random.getrandbits is not the runtime's C method";
        case Reason::names_in_no_plain_dict: return "random.Random.sample reads its names from no plain dict";
        case Reason::reads_no_global: return "the code of random.Random.sample reads no global " + detail;
        case Reason::reads_too_many_globals:
            // The count arrives already as text: with detail "32" this reads "reads more than 32
            // global names".
            return "the code of random.Random.sample reads more than " + detail + " global names";
        // Python looks a name up in the module's globals before the builtins, so such a global
        // would be used in the builtin's place.
        case Reason::global_shadows_builtin: return "random." + detail + " shadows the builtin";
        case Reason::trial_drew_otherwise: return "random.Random.sample drew " + detail;
        case Reason::trial_left_another_state:
            // No space precedes detail here, unlike in the other clauses, so a non-empty one must
            // bring its own separator; with an empty one the sentence is still whole.
            return "random.Random.sample left the generator in another state than the draw in place" + detail;
        case Reason::trial_failed: return "the trial of the draw in place failed with " + detail;
        case Reason::sample_runs_other_code: return "random.Random.sample runs other code";
        case Reason::sample_has_defaults: return "random.Random.sample has positional defaults";
        case Reason::sample_keyword_defaults: return "the keyword defaults of random.Random.sample are not counts=None";
        case Reason::global_rebound: return "random.Random.sample reads another " + detail;
        case Reason::class_own_lookup: return "random.Random looks its attributes up its own way";
        case Reason::class_method_not_stock: return "random.Random." + detail + " is not the stock method";
        case Reason::randbelow_runs_other_code: return "random.Random._randbelow_with_getrandbits runs other code";
        case Reason::randbelow_has_defaults: return "random.Random._randbelow_with_getrandbits has defaults";
        // An attribute on the instance is found before a plain method of its class, so the class
        // can be stock while this generator is not.
        case Reason::generator_own_method: return "the generator has its own " + detail;
    }
    // Reached only by a value without a case above, such as an enumerator added without its words;
    // running off the end instead would be undefined behaviour.
    return "?";
}

}  // namespace velmora
