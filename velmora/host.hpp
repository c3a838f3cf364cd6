// The host application as the strategy sees it: the modules bound at load,
// and the names of the operations looked up on them at every use.
#pragma once

#include "python_refs.hpp"

#include <array>

#include "wheel.hpp"

namespace velmora {

// Interned names of everything the strategy looks up, made once per process.
struct Names {
    // Bound modules, as the module namespace holds them.
    PyObject* Corvanto;
    PyObject* time;
    PyObject* datetime;
    PyObject* os;
    PyObject* Percentages;
    PyObject* tkinter;
    PyObject* Live_Graph;
    PyObject* random;
    PyObject* pyautogui;

    // Corvanto
    PyObject* max_bets;
    PyObject* is_light;
    PyObject* mute;
    PyObject* speak_message;
    PyObject* can_I_bet;
    PyObject* bet_time_closed;
    PyObject* click_at;
    PyObject* adjust_length_section;
    PyObject* result_check;
    PyObject* wheel_sections;
    PyObject* find_best_combination;
    PyObject* click_at_base_unit;
    PyObject* click_on_the_wheel;
    PyObject* click_on_number;
    PyObject* click_at_repeat;
    PyObject* click_at_double;
    PyObject* format_time;
    PyObject* save_balance;
    PyObject* save_data;
    PyObject* send_email;
    PyObject* get_base_units;
    PyObject* from_addr;

    // Live_Graph and its chart
    PyObject* LiveGraph;
    PyObject* update_graph;
    PyObject* keep_alive;
    PyObject* run;

    // Percentages
    PyObject* spin_wheel;

    // Facilities of the runtime
    PyObject* sleep;
    PyObject* wall_clock;  // time.time
    PyObject* date;
    PyObject* today;
    PyObject* strftime;
    PyObject* exit_now;  // os._exit
    PyObject* environ;
    PyObject* get;
    PyObject* Tk;
    PyObject* withdraw;
    PyObject* attributes;
    PyObject* destroy;
    PyObject* messagebox;
    PyObject* showerror;
    PyObject* sample;
    PyObject* size;
};

const Names& names();

// The runtime's int objects of the pockets 0-36, borrowed, by value. Small
// ints are immortal, so the table made at first use stays valid.
using PocketObjects = std::array<PyObject*, core::pocket_count>;
const PocketObjects& pocket_objects() noexcept;

// The runtime's int object of one pocket 0-36, borrowed.
inline PyObject* pocket_object(int pocket) noexcept { return pocket_objects()[static_cast<std::size_t>(pocket)]; }

// The modules that the load bound, in load order. "tkinter.messagebox" is
// imported after "tkinter" and reached as tkinter.messagebox.
inline constexpr const char* bound_modules[] = {
    "Corvanto", "time", "datetime", "os", "Percentages", "tkinter", "tkinter.messagebox",
    "Live_Graph", "random", "pyautogui"};

// The bound modules for one entry-point call, read from the module
// namespace at the start of the call, as the runtime reads globals.
// Operations are looked up on them at every call.
class Host {
public:
    explicit Host(PyObject* velmora_module);

    [[nodiscard]] PyObject* Corvanto() const noexcept { return m_Corvanto.get(); }
    [[nodiscard]] PyObject* time() const noexcept { return m_time.get(); }
    [[nodiscard]] PyObject* datetime() const noexcept { return m_datetime.get(); }
    [[nodiscard]] PyObject* os() const noexcept { return m_os.get(); }
    [[nodiscard]] PyObject* Percentages() const noexcept { return m_Percentages.get(); }
    [[nodiscard]] PyObject* tkinter() const noexcept { return m_tkinter.get(); }
    [[nodiscard]] PyObject* Live_Graph() const noexcept { return m_Live_Graph.get(); }
    [[nodiscard]] PyObject* random() const noexcept { return m_random.get(); }
    [[nodiscard]] PyObject* pyautogui() const noexcept { return m_pyautogui.get(); }

    // Corvanto.<operation>(args...)
    template <typename... Args>
    python::OwnedRef corvanto(PyObject* operation, Args... args) const {
        return python::call_method(m_Corvanto.get(), operation, args...);
    }

    // Percentages.spin_wheel()
    [[nodiscard]] python::OwnedRef spin_wheel() const {
        return python::call_method(m_Percentages.get(), names().spin_wheel);
    }

    // random.sample(population, k)
    [[nodiscard]] python::OwnedRef sample(PyObject* population, PyObject* k) const {
        return python::call_method(m_random.get(), names().sample, population, k);
    }

    // time.sleep(seconds)
    void sleep(double seconds) const;

    // time.time()
    [[nodiscard]] python::OwnedRef wall_clock() const { return python::call_method(m_time.get(), names().wall_clock); }

private:
    python::OwnedRef m_Corvanto;
    python::OwnedRef m_time;
    python::OwnedRef m_datetime;
    python::OwnedRef m_os;
    python::OwnedRef m_Percentages;
    python::OwnedRef m_tkinter;
    python::OwnedRef m_Live_Graph;
    python::OwnedRef m_random;
    python::OwnedRef m_pyautogui;
};

}  // namespace velmora
