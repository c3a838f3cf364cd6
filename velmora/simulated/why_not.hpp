// Why a draw is not made in place: what a look of the draw's guard found.
#pragma once

#include <string>

namespace velmora {

struct WhyNot {
    enum class Reason {
        // What the load finds once.
        random_not_loaded,
        random_class_not_plain,
        sample_not_stock,
        randbelow_not_stock,
        getrandbits_not_c_method,
        names_in_no_plain_dict,
        reads_no_global,           // detail: the name
        reads_too_many_globals,    // detail: how many it may read
        global_shadows_builtin,    // detail: the name
        trial_drew_otherwise,      // detail: what each drew, and from where
        trial_left_another_state,  // detail: from where
        trial_failed,              // detail: the error's repr
        // What any look finds, at the load or at a draw.
        sample_runs_other_code,
        sample_has_defaults,
        sample_keyword_defaults,
        global_rebound,            // detail: the name
        class_own_lookup,
        class_method_not_stock,    // detail: the method
        randbelow_runs_other_code,
        randbelow_has_defaults,
        generator_own_method,      // detail: the method
    };

    Reason reason;
    std::string detail{};

    // What it is, in the words of the load's warning.
    [[nodiscard]] std::string text() const;
};

}  // namespace velmora
