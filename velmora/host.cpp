// Names of the host's operations, and the bound modules of a call.
#include "host.hpp"

#include "state.hpp"

namespace velmora {

using python::OwnedRef;
using python::require;

namespace {

// Entry n holds the int n, from 0 to 36, so small_int() can index the table by value with no
// search.
SmallInts make_small_ints() noexcept {
    SmallInts made{};
    for (int value = 0; value < core::pocket_count; ++value) {
        // A cached small int: cannot fail.
        made[static_cast<std::size_t>(value)] = python::ProcessRef::keep(OwnedRef::steal(PyLong_FromLong(value)));
    }
    return made;
}

}  // namespace

Tables::Tables() : small_ints(make_small_ints()) {}

const Names& names() noexcept { return tables().names; }

const SmallInts& small_ints() noexcept { return tables().small_ints; }

// The attribute is read afresh on each call and comes back as a new reference, which the result
// owns.
OwnedRef bound_module(PyObject* velmora_module, const Name& name) {
    return require(PyObject_GetAttr(velmora_module, name.get()));
}

// Both references are held as long as this object, so rebinding either name in the module
// namespace midway changes nothing for a game already running.
GameHost::GameHost(PyObject* velmora_module)
    : m_Percentages(bound_module(velmora_module, names().Percentages)),
      m_random(bound_module(velmora_module, names().random)) {}

Host::Host(PyObject* velmora_module)
    : m_Corvanto(bound_module(velmora_module, names().Corvanto)),
      m_time(bound_module(velmora_module, names().time)),
      m_datetime(bound_module(velmora_module, names().datetime)),
      m_os(bound_module(velmora_module, names().os)),
      m_tkinter(bound_module(velmora_module, names().tkinter)),
      m_Live_Graph(bound_module(velmora_module, names().Live_Graph)),
      m_pyautogui(bound_module(velmora_module, names().pyautogui)) {}

// The argument's type picks the overload: sleep(0.1) comes here, while sleep(1) takes the int one
// below. The sleep operation is looked up by name on each call.
void Host::sleep(double seconds) const {
    OwnedRef delay = python::real(seconds);
    python::call_method(m_time, names().sleep, delay);
}

void Host::sleep(int whole_seconds) const {
    OwnedRef delay = python::integer(whole_seconds);
    python::call_method(m_time, names().sleep, delay);
}

}  // namespace velmora
