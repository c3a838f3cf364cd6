// What the draw's guard takes from the runtime once, at load, and compares
// every later look with.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "host.hpp"
#include "simulated/why_not.hpp"

namespace velmora {

// The runtime's functions, the names their code reads and the method the
// draw in place calls, as the load found them. Never changed once kept.
// Once kept, its references are held for the life of the process, like the
// module itself: holding them keeps their addresses from being reused by
// other objects.
struct DrawSnapshot {
    // A global name that the two functions' code reads, and the object it
    // resolved to at load (empty: neither a global nor a builtin).
    struct GlobalName {
        python::ProcessRef name;
        python::ProcessRef at_load;
    };

    python::ProcessRef random_class;    // random.Random
    python::ProcessRef sample;          // Random.sample
    python::ProcessRef randbelow;       // Random._randbelow, which is _randbelow_with_getrandbits
    python::ProcessRef getrandbits;     // the C method of the base class, as the class finds it
    PyCFunction getrandbits_function = nullptr;
    python::ProcessRef sample_code;     // the code each function runs
    python::ProcessRef randbelow_code;
    python::ProcessRef globals;         // the random module's namespace, which their code reads
    python::ProcessRef builtins;        // the builtins their code falls back on

    // The global names, in the order their code reads them; a fixed table,
    // so that a kept snapshot has nothing to tear down when the process
    // ends, while the runtime may still call the guard's watchers.
    static constexpr std::size_t max_global_names = 32;
    std::size_t global_name_count = 0;
    std::array<GlobalName, max_global_names> global_names{};
};

// A snapshot as the load takes it. Until `keep()`, its references are held
// by the taken snapshot and go with it, so that a load that fails, and runs
// again, leaves nothing behind.
class TakenSnapshot {
public:
    [[nodiscard]] const DrawSnapshot& snapshot() const noexcept { return m_snapshot; }

    // Takes the runtime's functions and the names their code reads, and
    // looks at them as a draw would: the reason when a draw may never be
    // made in place. The runtime's errors go on.
    std::optional<WhyNot> take();

    // The snapshot, its references now held for the life of the process.
    DrawSnapshot keep() && noexcept;

private:
    python::ProcessRef hold(python::OwnedRef reference);
    std::optional<WhyNot> take_global_names();

    DrawSnapshot m_snapshot;
    std::vector<python::OwnedRef> m_held;
};

// Draws in place and by the runtime's own sample on two private generators
// of one seed, through every candidate count of a game: the reason when the
// pockets, or the states after a count, differ. The runtime's errors go on.
std::optional<WhyNot> trial_disagreement(const DrawSnapshot& snapshot);

}  // namespace velmora
