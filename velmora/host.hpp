// The host application as the strategy sees it: the modules bound at load,
// and the names of everything looked up on them at every use.
#pragma once

#include "python_calls.hpp"

#include <array>
#include <cstddef>

#include "wheel.hpp"

namespace velmora {

using python::Name;

// The names of the host's modules, their operations and the runtime's
// facilities, as the strategy looks them up; made once per process. The
// names that the draw's guard reads live with it
// (simulated/simulated_state.hpp).
struct Names {
    // Bound modules, as the load imports them and the module namespace
    // holds them (bound_modules gives their order).
    Name Corvanto{"Corvanto"};
    Name time{"time"};
    Name datetime{"datetime"};
    Name os{"os"};
    Name Percentages{"Percentages"};
    Name tkinter{"tkinter"};
    Name tkinter_messagebox{"tkinter.messagebox"};
    Name Live_Graph{"Live_Graph"};
    Name random{"random"};
    Name pyautogui{"pyautogui"};

    // Corvanto
    Name max_bets{"max_bets"};
    Name is_light{"is_light"};
    Name mute{"mute"};
    Name speak_message{"speak_message"};
    Name can_I_bet{"can_I_bet"};
    Name bet_time_closed{"bet_time_closed"};
    Name click_at{"click_at"};
    Name adjust_length_section{"adjust_length_section"};
    Name result_check{"result_check"};
    Name wheel_sections{"wheel_sections"};
    Name find_best_combination{"find_best_combination"};
    Name click_at_base_unit{"click_at_base_unit"};
    Name click_on_the_wheel{"click_on_the_wheel"};
    Name click_on_number{"click_on_number"};
    Name click_at_repeat{"click_at_repeat"};
    Name click_at_double{"click_at_double"};
    Name format_time{"format_time"};
    Name save_balance{"save_balance"};
    Name save_data{"save_data"};
    Name send_email{"send_email"};
    Name get_base_units{"get_base_units"};
    Name from_addr{"from_addr"};

    // Live_Graph and its chart
    Name LiveGraph{"LiveGraph"};
    Name update_graph{"update_graph"};
    Name keep_alive{"keep_alive"};
    Name run{"run"};

    // Percentages
    Name spin_wheel{"spin_wheel"};

    // Facilities of the runtime
    Name sleep{"sleep"};
    Name time_time{"time"};  // time.time
    Name date{"date"};
    Name today{"today"};
    Name strftime{"strftime"};
    Name os_exit{"_exit"};  // os._exit
    Name environment{"environ"};
    Name get{"get"};
    Name Tk{"Tk"};
    Name withdraw{"withdraw"};
    Name attributes{"attributes"};
    Name destroy{"destroy"};
    Name messagebox{"messagebox"};
    Name showerror{"showerror"};
    Name parent{"parent"};
    Name sample{"sample"};
    Name size{"size"};
    Name max{"max"};
};

// Made by the load (state.hpp).
const Names& names() noexcept;

// The runtime's small int objects 0-36: the pockets, and the sample size,
// seed and bit counts the draw passes. Small ints are immortal, so the
// table that the load makes, with the names, stays valid.
using SmallInts = std::array<python::ProcessRef, core::pocket_count>;
const SmallInts& small_ints() noexcept;

// The runtime's int object of one value 0-36.
inline python::BorrowedRef small_int(int value) noexcept {
    return small_ints()[static_cast<std::size_t>(value)];
}

// The modules that the load binds, in load order. A submodule
// ("tkinter.messagebox") is imported after its package and reached through
// it, so it is not bound under its own name.
inline constexpr const Name Names::* bound_modules[] = {
    &Names::Corvanto, &Names::time,   &Names::datetime, &Names::os,         &Names::Percentages,
    &Names::tkinter,  &Names::tkinter_messagebox,       &Names::Live_Graph, &Names::random,
    &Names::pyautogui};

// A module bound at load, read from the Velmora module's namespace now, as
// the runtime reads a global.
python::OwnedRef bound_module(PyObject* velmora_module, const Name& name);

// What simulated games use: Percentages for the spins and random for the
// draws, read at the start of the call.
class GameHost {
public:
    explicit GameHost(PyObject* velmora_module);

    [[nodiscard]] PyObject* Percentages() const noexcept { return m_Percentages.get(); }
    [[nodiscard]] PyObject* random() const noexcept { return m_random.get(); }

private:
    python::OwnedRef m_Percentages;
    python::OwnedRef m_random;
};

// The bound modules that one live play uses, read from the module namespace at
// the start of the call. Operations are looked up on them at every call.
class Host {
public:
    explicit Host(PyObject* velmora_module);

    [[nodiscard]] PyObject* Corvanto() const noexcept { return m_Corvanto.get(); }
    [[nodiscard]] PyObject* datetime() const noexcept { return m_datetime.get(); }
    [[nodiscard]] PyObject* os() const noexcept { return m_os.get(); }
    [[nodiscard]] PyObject* tkinter() const noexcept { return m_tkinter.get(); }
    [[nodiscard]] PyObject* Live_Graph() const noexcept { return m_Live_Graph.get(); }
    [[nodiscard]] PyObject* pyautogui() const noexcept { return m_pyautogui.get(); }

    // Corvanto.<operation>(args...)
    template <typename... Args>
    // NOLINTNEXTLINE(modernize-use-nodiscard): what most host operations give is ignored.
    python::OwnedRef corvanto(const Name& operation, const Args&... args) const {
        return python::call_method(m_Corvanto, operation, args...);
    }

    // time.sleep(seconds), with a float for a fraction of a second and an
    // int for whole seconds, as the host's own code writes them: a host
    // that replaces time.sleep gets 1 and 7, not 1.0 and 7.0.
    void sleep(double seconds) const;
    void sleep(int whole_seconds) const;

    // time.time()
    [[nodiscard]] python::OwnedRef wall_clock() const { return python::call_method(m_time, names().time_time); }

private:
    python::OwnedRef m_Corvanto;
    python::OwnedRef m_time;
    python::OwnedRef m_datetime;
    python::OwnedRef m_os;
    python::OwnedRef m_tkinter;
    python::OwnedRef m_Live_Graph;
    python::OwnedRef m_pyautogui;
};

}  // namespace velmora
