// Names of the host's operations, and the bound modules of a call.
#include "host.hpp"

namespace velmora {

using python::intern;
using python::OwnedRef;
using python::require;

namespace {

Names make_names() {
    return Names{
        .Corvanto = intern("Corvanto"),
        .time = intern("time"),
        .datetime = intern("datetime"),
        .os = intern("os"),
        .Percentages = intern("Percentages"),
        .tkinter = intern("tkinter"),
        .Live_Graph = intern("Live_Graph"),
        .random = intern("random"),
        .pyautogui = intern("pyautogui"),
        .max_bets = intern("max_bets"),
        .is_light = intern("is_light"),
        .mute = intern("mute"),
        .speak_message = intern("speak_message"),
        .can_I_bet = intern("can_I_bet"),
        .bet_time_closed = intern("bet_time_closed"),
        .click_at = intern("click_at"),
        .adjust_length_section = intern("adjust_length_section"),
        .result_check = intern("result_check"),
        .wheel_sections = intern("wheel_sections"),
        .find_best_combination = intern("find_best_combination"),
        .click_at_base_unit = intern("click_at_base_unit"),
        .click_on_the_wheel = intern("click_on_the_wheel"),
        .click_on_number = intern("click_on_number"),
        .click_at_repeat = intern("click_at_repeat"),
        .click_at_double = intern("click_at_double"),
        .format_time = intern("format_time"),
        .save_balance = intern("save_balance"),
        .save_data = intern("save_data"),
        .send_email = intern("send_email"),
        .get_base_units = intern("get_base_units"),
        .from_addr = intern("from_addr"),
        .LiveGraph = intern("LiveGraph"),
        .update_graph = intern("update_graph"),
        .keep_alive = intern("keep_alive"),
        .run = intern("run"),
        .spin_wheel = intern("spin_wheel"),
        .sleep = intern("sleep"),
        .wall_clock = intern("time"),
        .date = intern("date"),
        .today = intern("today"),
        .strftime = intern("strftime"),
        .exit_now = intern("_exit"),
        .environ = intern("environ"),
        .get = intern("get"),
        .Tk = intern("Tk"),
        .withdraw = intern("withdraw"),
        .attributes = intern("attributes"),
        .destroy = intern("destroy"),
        .messagebox = intern("messagebox"),
        .showerror = intern("showerror"),
        .sample = intern("sample"),
        .size = intern("size"),
    };
}

OwnedRef bound(PyObject* velmora_module, PyObject* name) { return require(PyObject_GetAttr(velmora_module, name)); }

}  // namespace

const Names& names() {
    // Interned names are immortal; they are made once, with the runtime up.
    static const Names made = make_names();
    return made;
}

const PocketObjects& pocket_objects() noexcept {
    static const PocketObjects pockets = [] {
        PocketObjects made{};
        for (int value = 0; value < core::pocket_count; ++value) {
            made[static_cast<std::size_t>(value)] = PyLong_FromLong(value);  // cached small int: cannot fail
        }
        return made;
    }();
    return pockets;
}

Host::Host(PyObject* velmora_module)
    : m_Corvanto(bound(velmora_module, names().Corvanto)),
      m_time(bound(velmora_module, names().time)),
      m_datetime(bound(velmora_module, names().datetime)),
      m_os(bound(velmora_module, names().os)),
      m_Percentages(bound(velmora_module, names().Percentages)),
      m_tkinter(bound(velmora_module, names().tkinter)),
      m_Live_Graph(bound(velmora_module, names().Live_Graph)),
      m_random(bound(velmora_module, names().random)),
      m_pyautogui(bound(velmora_module, names().pyautogui)) {}

void Host::sleep(double seconds) const {
    OwnedRef delay = require(PyFloat_FromDouble(seconds));
    python::call_method(m_time.get(), names().sleep, delay.get());
}

}  // namespace velmora
