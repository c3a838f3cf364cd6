// The looks of the draw's guard at what the runtime's sample reads: made in
// full at load, and at a draw after a watcher heard of a change.
#pragma once

#include <optional>

#include "simulated/draw_snapshot.hpp"
#include "simulated/why_not.hpp"

namespace velmora {

// What every generator's draw reads: the two functions run the code they
// had at load with the stock defaults (counts=None, nothing else), every
// global name their code reads resolves to the object it resolved to at
// load, and random.Random looks its attributes up the plain way and finds
// the stock _randbelow and getrandbits. Nothing when all holds; the
// runtime's errors go on.
std::optional<WhyNot> shared_why_not(const DrawSnapshot& snapshot);

// Whether a generator's own attributes, the dict `attributes`, hide either
// method; the runtime's errors go on.
std::optional<WhyNot> generator_why_not(PyObject* attributes);

// The text of a name, for a reason.
std::string text_of(PyObject* name);

}  // namespace velmora
