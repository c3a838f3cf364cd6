// The one guard over the draw in place.
//
// A draw is made in place only while a call of random.sample would run the
// runtime's own Random.sample and _randbelow_with_getrandbits with nothing
// changed that they read. In the order they meet it, the guard asks:
//  1. random.sample is the stock sample bound to a generator whose type is
//     exactly random.Random;
//  2. sample runs the code it had at load, with no positional defaults and
//     the keyword defaults counts=None;
//  3. every global name their code reads (_Sequence, len, range, set,
//     isinstance and the rest that the code names) resolves, in the random
//     module's namespace and then in their builtins, to the object it
//     resolved to at load;
//  4. random.Random looks its attributes up the plain way and finds the
//     stock _randbelow and getrandbits, and the generator's own attributes
//     hide neither;
//  5. _randbelow_with_getrandbits runs the code it had at load, with no
//     defaults.
// At every draw, a few pointer tests: step 1; the code and the defaults of
// the two functions, and the dict of sample's keyword defaults, as the last
// full look saw them; and which dict holds the generator's own attributes,
// since it can be swapped for another without a word to any watcher. The
// rest of steps 2 to 5 is looked at in full once, then kept until a watcher
// hears of a change: the dict watcher on the random module's namespace, on
// the builtins, on sample's keyword defaults and on the generator's own
// attributes; the type watcher on random.Random, which hears of changes to
// its bases too. The runtime calls them for these alone: nothing else that
// the host does pays for the guard. Any change sends the next draw to the
// full look, and to the call when an answer is no longer yes.
//
// What it trusts, since no watcher can see it and no host has a reason to
// change it: the state of the runtime while the module loads (the names as
// they resolve then, checked only to shadow no builtin); the built-in types
// and functions that those names give (list, int, set, range and len
// behave as the runtime defines them, and _Sequence keeps the list type
// registered); and the trial at load, which shows on private generators
// that the draw in place gives the pockets and the state that the runtime's
// own sample gives, for every candidate count of a game.
#include "simulated/draw_guard.hpp"

#include <utility>

#include "simulated/draw_check.hpp"
#include "simulated/sample_in_place.hpp"
#include "simulated/simulated_state.hpp"

namespace velmora {

using python::OwnedRef;
using python::PendingError;

namespace {

// The stack level at which warnings.warn names the line that imports the
// module: that of the innermost frame that is not the import machinery's.
// From a frame of the import machinery, warn walks back one frame per level
// and skips none itself.
long importer_stack_level() {
    long level = 1;
    OwnedRef frame = OwnedRef::add(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
    while (frame) {
        auto* const current = reinterpret_cast<PyFrameObject*>(frame.get());
        const OwnedRef code = OwnedRef::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(current)));
        if (!text_of(reinterpret_cast<PyCodeObject*>(code.get())->co_filename).starts_with("<frozen importlib")) {
            return level;
        }
        frame = OwnedRef::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(current)));
        ++level;
    }
    return 1;
}

// warnings.warn(message, RuntimeWarning, level) at the importer's line. A
// notice that the warning filters turn into an error is dropped: the module
// loads all the same, and draws by calling the sample.
void warn_runtime(const std::string& message) {
    OwnedRef warnings = python::import_module("warnings");
    OwnedRef text = python::text(message);
    OwnedRef stack_level = python::integer(importer_stack_level());
    python::failure_of_type(PyExc_RuntimeWarning, [&] {
        python::call_method(warnings, guard_names().warn, text, PyExc_RuntimeWarning, stack_level);
    });
}

// Runs a look that only decides whether the draw is made in place: false
// when it fails with an ordinary error, which the call will meet again and
// raise. An interruption goes on.
template <typename Look>
bool look_holds(Look&& look) {
    bool holds = false;
    return !python::failure_of_type(PyExc_Exception, [&] { holds = std::forward<Look>(look)(); }) && holds;
}

}  // namespace

void DrawGuard::prepare() {
    if (m_prepared) {
        return;
    }
    add_watchers();
    m_bit_source.small_ints = SmallIntBlock::find();
    TakenSnapshot taken;
    std::optional<WhyNot> why_not;
    std::optional<PendingError> failed = python::failure_of_type(PyExc_Exception, [&] {
        why_not = taken.take();
        if (!why_not) {
            why_not = trial_disagreement(taken.snapshot());
        }
    });
    if (failed) {
        if (failed->is_instance(PyExc_MemoryError)) {
            failed->rethrow();
        }
        why_not = WhyNot{WhyNot::Reason::trial_failed, python::repr(failed->exception())};
    }
    if (why_not) {
        warn_runtime("Velmora calls random.sample for every draw: " + why_not->text());
        m_prepared = true;
        return;
    }
    m_snapshot = std::move(taken).keep();
    m_bit_source.getrandbits = m_snapshot.getrandbits_function;
    if (m_type_watcher >= 0 && !look_holds([&] {
            return python::require_status(PyType_Watch(m_type_watcher, m_snapshot.random_class.get())) == 0;
        })) {
        m_type_watcher = -1;
    }
    for (const int n : game_candidate_counts) {
        m_trusted_counts |= std::uint64_t{1} << n;
    }
    m_prepared = true;
}

bool DrawGuard::look_at_shared() {
    m_shared_checked = false;
    if (!look_holds([&] { return !shared_why_not(m_snapshot); })) {
        return false;
    }
    m_shared_checked = watch_shared();
    m_kwdefaults = PyFunction_GET_KW_DEFAULTS(m_snapshot.sample.get());
    return true;
}

bool DrawGuard::look_at_generator(PyObject* generator) {
    m_attributes = nullptr;
    PyObject* attributes = nullptr;
    const bool hides_nothing = look_holds([&] {
        const OwnedRef held = python::require(PyObject_GenericGetDict(generator, nullptr));
        attributes = held.get();  // the generator holds it
        return !generator_why_not(attributes);
    });
    if (!hides_nothing) {
        return false;
    }
    // Read where the generator holds it, which stays put for the
    // generator's life: only an object of its exact type is compared.
    PyObject** slot = _PyObject_GetDictPtr(generator);
    if (slot != nullptr && *slot == attributes && watch(attributes)) {
        m_generator = generator;
        m_attributes_slot = slot;
        m_attributes = attributes;
    }
    return true;
}

}  // namespace velmora
