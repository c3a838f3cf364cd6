// Live play on the host's table.
#include "live_play.hpp"

namespace velmora {

python::OwnedRef play_live(const Host& /*host*/, const LiveArguments& /*arguments*/) {
    PyErr_SetString(PyExc_NotImplementedError, "Velmora_Strategy is not available yet");
    throw python::ErrorAlreadySet();
}

}  // namespace velmora
