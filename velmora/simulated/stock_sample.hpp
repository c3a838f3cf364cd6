// The one guard over the draw in place, and the lookup of random.sample
// that it keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host.hpp"

namespace velmora {

// Whether a draw may be made in place: random.sample is the runtime's own
// sample bound to a plain random.Random, and everything that sample and
// _randbelow_with_getrandbits read when they run is what it was at load.
// Made once per process, at load; see stock_sample.cpp for what it trusts.
class alignas(64) StockSample {
public:
    // The guard of this process.
    static StockSample& of_process() noexcept {
        static StockSample guard;
        return guard;
    }

    StockSample(const StockSample&) = delete;
    StockSample& operator=(const StockSample&) = delete;
    StockSample(StockSample&&) = delete;
    StockSample& operator=(StockSample&&) = delete;
    ~StockSample() = default;  // trivial: see m_global_names

    // At load: takes the runtime's functions and the names their code reads,
    // sets the watchers, and tries the draw in place against the runtime's
    // own sample. When they disagree, or the trial meets an ordinary error,
    // it issues a RuntimeWarning that says what disagreed, and every draw
    // calls random.sample. MemoryError, KeyboardInterrupt and the like fail
    // the load.
    void prepare();

    // random.sample on `random_module`, as a lookup now would find it.
    python::OwnedRef sample_of(PyObject* random_module) {
        // A plain module finds its attributes in its namespace; its class
        // can be swapped, hence the type test at every draw.
        if (random_module == m_lookup_module && m_lookup_sample != nullptr && PyModule_CheckExact(random_module)) {
            return python::OwnedRef::add(m_lookup_sample);
        }
        return look_up_sample(random_module);
    }

    // The generator that `sample` draws from, when its draw of `candidates`
    // pockets may be made in place; else null.
    [[nodiscard]] PyObject* in_place_generator(PyObject* sample, int candidates) {
        if (((m_trusted_counts >> candidates) & 1U) == 0 || !PyMethod_Check(sample) ||
            PyMethod_GET_FUNCTION(sample) != m_sample) {
            return nullptr;
        }
        PyObject* generator = PyMethod_GET_SELF(sample);
        if (Py_TYPE(generator) != reinterpret_cast<PyTypeObject*>(m_random_class) || !shared_assumptions_hold() ||
            !attributes_hide_no_method(generator)) {
            return nullptr;
        }
        return generator;
    }

    // The generators' getrandbits, as its C function.
    [[nodiscard]] PyCFunction getrandbits() const noexcept { return m_getrandbits_function; }

private:
    StockSample() = default;

    // A global name that the two functions' code reads, and the object it
    // resolved to at load (null: neither a global nor a builtin).
    struct GlobalName {
        PyObject* name;
        PyObject* at_load;
    };

    std::string take_stock_functions();
    std::string take_global_names();
    void add_watchers();
    [[nodiscard]] std::string broken_shared_assumption() const;
    [[nodiscard]] std::string broken_generator_assumption(PyObject* generator);
    [[nodiscard]] std::string trial_disagreement() const;
    [[nodiscard]] PyObject* resolve_global(PyObject* name) const;
    bool shared_assumptions_hold() { return m_shared_checked || look_at_shared_assumptions(); }
    bool look_at_shared_assumptions();
    bool attributes_hide_no_method(PyObject* generator);
    python::OwnedRef look_up_sample(PyObject* random_module);
    void forget_lookup() noexcept;

    static int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* value);
    static int on_type_event(PyTypeObject* type);
    static int on_function_event(PyFunction_WatchEvent event, PyFunctionObject* function, PyObject* value);

    // The members read at every draw come first, in one cache line of their
    // own; the rest is read only when something changed.

    // Bit n set: the load's trial agreed for draws from n candidates. Set
    // once, by the load, for the life of the process; 0 while draws call.
    std::uint64_t m_trusted_counts = 0;
    // What the last full look found, kept between draws and calls until a
    // watcher hears of a change, since the look costs more than the draw:
    // everything that the two functions, random.Random and the names read
    // holds as at load.
    bool m_shared_checked = false;

    // What the load took from the runtime. Strong references held for the
    // life of the process, like the module itself: they are what every
    // later draw is compared with, and holding them keeps their addresses
    // from being reused by other objects.
    PyObject* m_random_class = nullptr;        // random.Random
    PyObject* m_sample = nullptr;              // Random.sample
    PyCFunction m_getrandbits_function = nullptr;

    // A generator's own attributes, seen to hide neither method; kept like
    // the look above. Borrowed, watched.
    PyObject* m_attributes = nullptr;
    // The last lookup of random.sample, kept until its module's namespace
    // changes: the module (a strong reference, so that its address stays
    // its own; a module's namespace is never swapped) and what the namespace
    // held, borrowed from the watched namespace; null once it changed.
    PyObject* m_lookup_module = nullptr;
    PyObject* m_lookup_sample = nullptr;

    // Taken by the load, held like the references above.
    PyObject* m_randbelow = nullptr;           // Random._randbelow, which is _randbelow_with_getrandbits
    PyObject* m_getrandbits = nullptr;         // the C method of the base class, as the class finds it
    PyObject* m_sample_code = nullptr;         // the code each function runs
    PyObject* m_randbelow_code = nullptr;
    PyObject* m_globals = nullptr;             // the random module's namespace, which their code reads
    PyObject* m_builtins = nullptr;            // the builtins their code falls back on
    // The keyword defaults that the last full look read; borrowed, watched.
    PyObject* m_kwdefaults = nullptr;
    // The namespace of m_lookup_module, as its watcher reports it.
    PyObject* m_lookup_dict = nullptr;

    // The watchers, registered once for the process: the runtime calls them
    // until it ends. -1 for one that could not be had.
    int m_dict_watcher = -1;
    int m_type_watcher = -1;
    int m_function_watcher = -1;

    // The global names, in the order their code reads them; a fixed table,
    // so that the guard has nothing to tear down when the process ends,
    // while the runtime may still call its watchers.
    static constexpr std::size_t max_global_names = 32;
    std::size_t m_global_name_count = 0;
    std::array<GlobalName, max_global_names> m_global_names{};
};

}  // namespace velmora
