// The draw's guard: whether a draw may be made in place, decided at every
// draw, and the lookup of random.sample that it keeps.
#pragma once

#include <cstdint>

#include "host.hpp"
#include "simulated/draw_snapshot.hpp"
#include "simulated/sample_in_place.hpp"
#include "simulated/watched_lookup.hpp"

namespace velmora {

// A draw is made in place only while a call of random.sample would run the
// runtime's own Random.sample and _randbelow_with_getrandbits with nothing
// changed that they read (draw_guard.cpp says what it looks at, and what it
// trusts). Prepared once per process, at load.
class DrawGuard {
public:
    // At load: takes the snapshot, sets the watchers, and tries the draw in
    // place against the runtime's own sample. When they disagree, or the
    // trial meets an ordinary error, it issues a RuntimeWarning that says
    // what disagreed, and every draw calls random.sample. MemoryError,
    // KeyboardInterrupt and the like fail the load; a load again runs it
    // again, once it has come to a verdict it does nothing.
    void prepare();

    // random.sample on `random_module`, as a lookup now would find it.
    python::OwnedRef sample_of(PyObject* random_module) {
        PyObject* kept = kept_sample(random_module);
        return kept != nullptr ? python::OwnedRef::add(kept)
                               : m_sample_lookup.look_up(random_module, names().sample,
                                                         [this](PyObject* dict) { return watch(dict); });
    }

    // The lookup of random.sample on `random_module` that the guard keeps,
    // while it holds; else null. Borrowed from the watched namespace: good
    // until Python code next runs.
    [[nodiscard]] PyObject* kept_sample(PyObject* random_module) const noexcept {
        return m_sample_lookup.kept(random_module);
    }

    // Watches `dict` with the process's one dict watcher, which the kept
    // lookup of spin_wheel shares (draw_watchers.cpp): false when it cannot.
    bool watch(PyObject* dict);

    // The generator that `sample` draws from, when its draw from
    // `candidates` pockets may be made in place as the last full looks
    // found: pointer tests only, which run no Python code. Null when they
    // cannot tell, or `sample` is null.
    [[nodiscard]] PyObject* seen_generator(PyObject* sample, int candidates) const noexcept {
        PyObject* generator = drawing_generator(sample, candidates);
        return generator != nullptr && shared_as_seen() && generator_as_seen(generator) ? generator : nullptr;
    }

    // The generator that `sample` draws from, when its draw from
    // `candidates` pockets may be made in place; else null. Makes the full
    // looks that a change calls for, which may run Python code.
    [[nodiscard]] PyObject* in_place_generator(PyObject* sample, int candidates) {
        PyObject* generator = drawing_generator(sample, candidates);
        if (generator == nullptr) {
            return nullptr;
        }
        if (!shared_as_seen() && !look_at_shared()) {
            return nullptr;
        }
        return generator_as_seen(generator) || look_at_generator(generator) ? generator : nullptr;
    }

    // How the draw in place calls the generators' getrandbits.
    [[nodiscard]] const BitSource& bit_source() const noexcept { return m_bit_source; }

    // Where the runtime's small ints lie, as the load found them, whatever
    // its verdict on the draw.
    [[nodiscard]] const SmallIntBlock& small_ints() const noexcept { return m_bit_source.small_ints; }

private:
    // The generator of a stock sample bound to an instance of exactly
    // random.Random, for a candidate count the trial agreed on; else null.
    [[nodiscard]] PyObject* drawing_generator(PyObject* sample, int candidates) const noexcept {
        if (sample == nullptr || ((m_trusted_counts >> candidates) & 1U) == 0 || !PyMethod_Check(sample) ||
            PyMethod_GET_FUNCTION(sample) != m_snapshot.sample.get()) {
            return nullptr;
        }
        PyObject* generator = PyMethod_GET_SELF(sample);
        const auto* random_class = reinterpret_cast<PyTypeObject*>(m_snapshot.random_class.get());
        return Py_TYPE(generator) == random_class ? generator : nullptr;
    }

    // Whether what the generators share holds as the last full look saw it.
    [[nodiscard]] bool shared_as_seen() const noexcept { return m_shared_checked && functions_as_seen(); }

    // Whether the generator's own attributes are the dict that the last
    // look saw hide neither method. That dict can be swapped for another
    // without a word to its watcher: which one it is, is read at every draw.
    [[nodiscard]] bool generator_as_seen(PyObject* generator) const noexcept {
        return generator == m_generator.get() && m_attributes && *m_attributes_slot == m_attributes.get();
    }

    // Whether the two functions run the code, and have the defaults, that
    // the last full look saw: no watcher hears of these, and no host
    // operation outside a draw should pay for one that did.
    [[nodiscard]] bool functions_as_seen() const noexcept {
        return PyFunction_GET_CODE(m_snapshot.sample.get()) == m_snapshot.sample_code.get() &&
               PyFunction_GET_DEFAULTS(m_snapshot.sample.get()) == nullptr &&
               PyFunction_GET_KW_DEFAULTS(m_snapshot.sample.get()) == m_kwdefaults.get() &&
               PyFunction_GET_CODE(m_snapshot.randbelow.get()) == m_snapshot.randbelow_code.get() &&
               PyFunction_GET_DEFAULTS(m_snapshot.randbelow.get()) == nullptr &&
               PyFunction_GET_KW_DEFAULTS(m_snapshot.randbelow.get()) == nullptr;
    }

    bool look_at_shared();
    bool look_at_generator(PyObject* generator);

    // The watchers (draw_watchers.cpp).
    void add_watchers();
    bool watch_shared();
    static int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* value);
    static int on_type_event(PyTypeObject* type);

    // What the load took; never changed after it. Null while draws call.
    DrawSnapshot m_snapshot{};
    // The snapshot's getrandbits (null while draws call) and where the
    // runtime's small ints lie.
    BitSource m_bit_source{};
    // Bit n set: the load's trial agreed for draws from n candidates. Set
    // once, by the load, for the life of the process; 0 while draws call.
    std::uint64_t m_trusted_counts = 0;
    // The load came to a verdict: a load again has nothing to do.
    bool m_prepared = false;

    // What the last full looks found, kept between draws and calls until a
    // watcher hears of a change, since a look costs more than the draw.
    // Everything that random.Random and the names read holds as at load,
    // and sample's keyword defaults were the dict m_kwdefaults (borrowed,
    // watched: forgotten when it changes or goes).
    bool m_shared_checked = false;
    python::BorrowedRef m_kwdefaults;
    // A generator's own attributes, seen to hide neither method: the dict
    // (borrowed, watched, forgotten like the one above) and where the
    // generator holds it.
    python::BorrowedRef m_generator;
    PyObject** m_attributes_slot = nullptr;
    python::BorrowedRef m_attributes;
    // The last lookup of random.sample, kept until its module's namespace
    // changes.
    WatchedLookup m_sample_lookup;

    // The watchers, registered once for the process: the runtime calls them
    // until it ends, only for what they watch. -1 for one that could not be
    // had; without them every draw makes the full look.
    int m_dict_watcher = -1;
    int m_type_watcher = -1;
};

}  // namespace velmora
