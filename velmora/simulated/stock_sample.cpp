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
// Step 1 is a few pointer tests at every draw. Steps 2 to 5 are looked at
// in full once, then kept until a watcher of the runtime hears of a change:
// the dict watcher on the random module's namespace, on the builtins, on
// sample's keyword defaults and on the generator's attributes; the function
// watcher on the two functions; the type watcher on random.Random, which
// hears of changes to its bases too. Only which dict holds the generator's
// attributes is read at every draw, since it can be swapped for another
// without a word to any watcher. Any change sends the next draw to the full
// look, and to the call when an answer is no longer yes.
//
// What it trusts, since no watcher can see it and no host has a reason to
// change it: the state of the runtime while the module loads (the names as
// they resolve then, checked only to shadow no builtin); the built-in types
// and functions that those names give (list, int, set, range and len
// behave as the runtime defines them, and _Sequence keeps the list type
// registered); and the trial at load, which shows on private generators
// that the draw in place gives the pockets and the state that the runtime's
// own sample gives, for every candidate count of a game.
#include "simulated/stock_sample.hpp"

#include <opcode.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "simulated/sample_call.hpp"
#include "simulated/sample_in_place.hpp"

namespace velmora {

using python::Name;
using python::OwnedRef;
using python::PendingError;

namespace {

struct DrawNames {
    Name random{"random"};
    Name Random{"Random"};
    Name randbelow{"_randbelow"};
    Name getrandbits{"getrandbits"};
    Name getstate{"getstate"};
    Name file{"__file__"};
    Name code{"__code__"};
    Name builtins{"__builtins__"};
    Name co_name{"co_name"};
    Name co_filename{"co_filename"};
    Name co_names{"co_names"};
    Name co_consts{"co_consts"};
    Name counts{"counts"};
    Name warnings{"warnings"};
    Name warn{"warn"};
};

const DrawNames& draw_names() {
    static const DrawNames made;
    return made;
}

// A failure of a look that only decides whether the draw is made in place:
// the call will meet it again and raise it.
bool forget_error() noexcept {
    if (python::error_pending()) {
        python::clear_error();
    }
    return false;
}

// Whether `function` is the Python function `name` of the runtime's random
// module, not a wrapper put in its place.
bool defined_in(PyObject* function, const char* name, PyObject* file) {
    if (!PyFunction_Check(function)) {
        return false;
    }
    OwnedRef code = python::attribute(function, draw_names().code);
    OwnedRef code_name = python::attribute(code, draw_names().co_name);
    OwnedRef code_file = python::attribute(code, draw_names().co_filename);
    OwnedRef expected_name = python::text(name);
    return python::compare(code_name, expected_name, Py_EQ) && python::compare(code_file, file, Py_EQ);
}

// The names that LOAD_GLOBAL reads in `code` and in the code nested in it,
// added to `read` in the order of the code, each once. The bytecode comes
// back without the interpreter's caches, so every unit is an opcode and
// its argument.
void add_global_names(PyObject* code, std::vector<PyObject*>& read) {
    OwnedRef bytecode = python::require(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code)));
    OwnedRef code_names = python::attribute(code, draw_names().co_names);
    if (!PyBytes_Check(bytecode.get()) || !PyTuple_Check(code_names.get())) {
        return;
    }
    const auto* units = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode.get()));
    const Py_ssize_t size = PyBytes_GET_SIZE(bytecode.get());
    unsigned extended = 0;
    for (Py_ssize_t at = 0; at + 1 < size; at += 2) {
        const unsigned argument = extended | units[at + 1];
        extended = units[at] == EXTENDED_ARG ? argument << 8U : 0;
        if (units[at] != LOAD_GLOBAL) {
            continue;
        }
        // The low bit of the argument says whether a NULL is pushed too.
        const auto index = static_cast<Py_ssize_t>(argument >> 1U);
        if (index < PyTuple_GET_SIZE(code_names.get())) {
            PyObject* name = PyTuple_GET_ITEM(code_names.get(), index);
            if (std::find(read.begin(), read.end(), name) == read.end()) {
                read.push_back(name);
            }
        }
    }
    OwnedRef constants = python::attribute(code, draw_names().co_consts);
    if (PyTuple_Check(constants.get())) {
        for (Py_ssize_t at = 0; at < PyTuple_GET_SIZE(constants.get()); ++at) {
            if (PyCode_Check(PyTuple_GET_ITEM(constants.get(), at))) {
                add_global_names(PyTuple_GET_ITEM(constants.get(), at), read);
            }
        }
    }
}

// What a lookup on an instance of `type` starts from: the first entry for
// `name` along the class's MRO, read from the namespaces without calling a
// descriptor; null when there is none, or when an error is set.
PyObject* found_on_class(PyTypeObject* type, PyObject* name) {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) {
        return nullptr;
    }
    for (Py_ssize_t at = 0; at < PyTuple_GET_SIZE(mro); ++at) {
        PyObject* base = PyTuple_GET_ITEM(mro, at);
        if (!PyType_Check(base)) {
            return nullptr;
        }
        const OwnedRef namespace_dict = OwnedRef::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        PyObject* found = namespace_dict ? PyDict_GetItemWithError(namespace_dict.get(), name) : nullptr;
        if (found != nullptr || python::error_pending()) {
            // Held by the namespace, which the class holds.
            return found;
        }
    }
    return nullptr;
}

std::string text_of(PyObject* name) {
    const char* utf8 = PyUnicode_AsUTF8(name);
    return utf8 != nullptr ? utf8 : (forget_error(), "?");
}

// The covered pockets of a trial with `n` candidates: the first 37 - n
// pockets of the wheel order.
core::PocketSet trial_covered(int n) {
    core::PocketSet covered = 0;
    for (int position = 0; position < core::pocket_count - n; ++position) {
        covered |= core::PocketSet{1} << core::wheel_order[static_cast<std::size_t>(position)];
    }
    return covered;
}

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
        const char* filename = PyUnicode_AsUTF8(reinterpret_cast<PyCodeObject*>(code.get())->co_filename);
        if (filename == nullptr) {
            throw python::ErrorAlreadySet();
        }
        if (!std::string_view(filename).starts_with("<frozen importlib")) {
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
        python::call_method(warnings, draw_names().warn, text, PyExc_RuntimeWarning, stack_level);
    });
}

}  // namespace

void StockSample::prepare() {
    std::string disagreement;
    std::optional<PendingError> failed = python::failure_of_type(PyExc_Exception, [&] {
        add_watchers();
        disagreement = take_stock_functions();
        if (disagreement.empty()) {
            disagreement = trial_disagreement();
        }
    });
    if (failed) {
        if (failed->is_instance(PyExc_MemoryError)) {
            failed->rethrow();
        }
        disagreement = "the trial of the draw in place failed with " + python::repr(failed->exception());
    }
    if (disagreement.empty()) {
        for (const int n : game_candidate_counts) {
            m_trusted_counts |= std::uint64_t{1} << n;
        }
        return;
    }
    warn_runtime("Velmora calls random.sample for every draw: " + disagreement);
}

void StockSample::add_watchers() {
    // Without a watcher the look is made in full at every draw.
    m_dict_watcher = PyDict_AddWatcher(on_dict_event);
    forget_error();
    m_type_watcher = PyType_AddWatcher(on_type_event);
    forget_error();
    m_function_watcher = PyFunction_AddWatcher(on_function_event);
    forget_error();
}

std::string StockSample::take_stock_functions() {
    // The module that the load has just bound, from sys.modules: importing
    // it again would be a second import request.
    OwnedRef random_module = OwnedRef::steal(PyImport_GetModule(draw_names().random.get()));
    if (!random_module) {
        python::require_no_error();
        return "random is not in sys.modules";
    }
    OwnedRef file = python::attribute(random_module, draw_names().file);
    OwnedRef random_class = python::attribute(random_module, draw_names().Random);
    if (!PyType_Check(random_class.get()) || Py_TYPE(random_class.get()) != &PyType_Type) {
        return "random.Random is no plain class";
    }
    OwnedRef sample = python::attribute(random_class, names().sample);
    OwnedRef randbelow = python::attribute(random_class, draw_names().randbelow);
    OwnedRef getrandbits = python::attribute(random_class, draw_names().getrandbits);
    if (!defined_in(sample.get(), "sample", file.get())) {
        return "random.Random.sample is not the runtime's own";
    }
    if (!defined_in(randbelow.get(), "_randbelow_with_getrandbits", file.get())) {
        return "random.Random._randbelow is not the runtime's own _randbelow_with_getrandbits";
    }
    OwnedRef generator = python::call(random_class, small_int(0));
    OwnedRef bound = python::attribute(generator, draw_names().getrandbits);
    if (!PyObject_TypeCheck(getrandbits.get(), &PyMethodDescr_Type) || !PyCFunction_Check(bound.get()) ||
        PyCFunction_GET_SELF(bound.get()) != generator.get() || PyCFunction_GET_FLAGS(bound.get()) != METH_O) {
        return "random.Random.getrandbits is not the runtime's C method";
    }
    OwnedRef builtins = python::attribute(sample, draw_names().builtins);
    PyObject* globals = PyFunction_GET_GLOBALS(sample.get());
    if (!PyDict_CheckExact(builtins.get()) || !PyDict_CheckExact(globals)) {
        return "random.Random.sample reads its names from no plain dict";
    }
    m_getrandbits_function = PyCFunction_GET_FUNCTION(bound.get());
    m_sample_code = OwnedRef::add(PyFunction_GET_CODE(sample.get())).release();
    m_randbelow_code = OwnedRef::add(PyFunction_GET_CODE(randbelow.get())).release();
    m_globals = OwnedRef::add(globals).release();
    m_builtins = builtins.release();
    m_random_class = random_class.release();
    m_sample = sample.release();
    m_randbelow = randbelow.release();
    m_getrandbits = getrandbits.release();
    if (m_type_watcher >= 0 && PyType_Watch(m_type_watcher, m_random_class) < 0) {
        m_type_watcher = -1;
        forget_error();
    }
    std::string broken = take_global_names();
    if (broken.empty()) {
        broken = broken_shared_assumption();
    }
    if (broken.empty()) {
        broken = broken_generator_assumption(generator.get());
    }
    return broken;
}

std::string StockSample::take_global_names() {
    std::vector<PyObject*> read;
    add_global_names(m_sample_code, read);
    add_global_names(m_randbelow_code, read);
    for (const char* expected : {"_Sequence", "isinstance", "len", "range", "set"}) {
        if (std::none_of(read.begin(), read.end(),
                         [&](PyObject* name) { return PyUnicode_CompareWithASCIIString(name, expected) == 0; })) {
            return std::string("the code of random.Random.sample reads no global ") + expected;
        }
    }
    if (read.size() > m_global_names.size()) {
        return "the code of random.Random.sample reads more than " + std::to_string(m_global_names.size()) +
               " global names";
    }
    for (PyObject* name : read) {
        PyObject* in_globals = PyDict_GetItemWithError(m_globals, name);
        python::require_no_error();
        PyObject* in_builtins = PyDict_GetItemWithError(m_builtins, name);
        python::require_no_error();
        if (in_globals != nullptr && in_builtins != nullptr) {
            return "random." + text_of(name) + " shadows the builtin";
        }
        PyObject* found = in_globals != nullptr ? in_globals : in_builtins;
        m_global_names.at(m_global_name_count++) = {OwnedRef::add(name).release(), OwnedRef::add(found).release()};
    }
    return {};
}

PyObject* StockSample::resolve_global(PyObject* name) const {
    PyObject* found = PyDict_GetItemWithError(m_globals, name);
    if (found == nullptr && !python::error_pending()) {
        found = PyDict_GetItemWithError(m_builtins, name);
    }
    return found;
}

std::string StockSample::broken_shared_assumption() const {
    if (PyFunction_GET_CODE(m_sample) != m_sample_code) {
        return "random.Random.sample runs other code";
    }
    if (PyFunction_GET_DEFAULTS(m_sample) != nullptr) {
        return "random.Random.sample has positional defaults";
    }
    PyObject* kwdefaults = PyFunction_GET_KW_DEFAULTS(m_sample);
    if (kwdefaults == nullptr || !PyDict_CheckExact(kwdefaults) || PyDict_GET_SIZE(kwdefaults) != 1 ||
        PyDict_GetItemWithError(kwdefaults, draw_names().counts.get()) != Py_None) {
        forget_error();
        return "the keyword defaults of random.Random.sample are not counts=None";
    }
    for (std::size_t index = 0; index < m_global_name_count; ++index) {
        const GlobalName& global = m_global_names.at(index);
        if (resolve_global(global.name) != global.at_load) {
            forget_error();
            return "random.Random.sample reads another " + text_of(global.name);
        }
    }
    auto* type = reinterpret_cast<PyTypeObject*>(m_random_class);
    if (type->tp_getattro != PyObject_GenericGetAttr) {
        return "random.Random looks its attributes up its own way";
    }
    for (const auto& [name, stock] : {std::pair{&draw_names().randbelow, m_randbelow},
                                      std::pair{&draw_names().getrandbits, m_getrandbits}}) {
        if (found_on_class(type, name->get()) != stock) {
            forget_error();
            return "random.Random." + text_of(name->get()) + " is not the stock method";
        }
    }
    if (PyFunction_GET_CODE(m_randbelow) != m_randbelow_code) {
        return "random.Random._randbelow_with_getrandbits runs other code";
    }
    if (PyFunction_GET_DEFAULTS(m_randbelow) != nullptr || PyFunction_GET_KW_DEFAULTS(m_randbelow) != nullptr) {
        return "random.Random._randbelow_with_getrandbits has defaults";
    }
    return {};
}

std::string StockSample::broken_generator_assumption(PyObject* generator) {
    const OwnedRef attributes = OwnedRef::steal(PyObject_GenericGetDict(generator, nullptr));
    if (!attributes) {
        forget_error();
        return "the generator's attributes cannot be read";
    }
    if (attributes.get() == m_attributes) {
        return {};
    }
    for (const Name* name : {&draw_names().randbelow, &draw_names().getrandbits}) {
        const int found = PyDict_Contains(attributes.get(), name->get());
        if (found != 0) {
            forget_error();
            return "the generator has its own " + text_of(name->get());
        }
    }
    if (m_dict_watcher >= 0 && PyDict_Watch(m_dict_watcher, attributes.get()) == 0) {
        m_attributes = attributes.get();
    }
    forget_error();
    return {};
}

bool StockSample::look_at_shared_assumptions() {
    if (!broken_shared_assumption().empty()) {
        return false;
    }
    // The type watcher hears of a change to the class only while it has a
    // valid version tag, so the look is kept only when it has one.
    PyObject* kwdefaults = PyFunction_GET_KW_DEFAULTS(m_sample);
    const bool watched = m_dict_watcher >= 0 && m_function_watcher >= 0 && m_type_watcher >= 0 &&
                         PyDict_Watch(m_dict_watcher, m_globals) == 0 &&
                         PyDict_Watch(m_dict_watcher, m_builtins) == 0 &&
                         PyDict_Watch(m_dict_watcher, kwdefaults) == 0 &&
                         PyUnstable_Type_AssignVersionTag(reinterpret_cast<PyTypeObject*>(m_random_class)) != 0;
    forget_error();
    m_kwdefaults = kwdefaults;
    m_shared_checked = watched;
    return true;
}

std::string StockSample::trial_disagreement() const {
    // Draws in place and by the runtime's own sample on two private
    // generators of the same seed, for every candidate count of a game:
    // the same pockets, draw after draw, and the same state at the end.
    constexpr long long seeds[] = {0, 1, 7, 12345, 20261223, 9007199254740993};
    constexpr int draws = 12;
    for (const long long seed : seeds) {
        OwnedRef seed_object = python::require(PyLong_FromLongLong(seed));
        for (const int n : game_candidate_counts) {
            const core::PocketSet covered = trial_covered(n);
            OwnedRef by_sample = python::call(m_random_class, seed_object);
            OwnedRef in_place = python::call(m_random_class, seed_object);
            const std::string where = " from " + std::to_string(n) + " candidates, seed " + std::to_string(seed);
            for (int draw = 0; draw < draws; ++draw) {
                const OwnedRef candidates = candidate_list(covered);
                const OwnedRef drawn = python::call(m_sample, by_sample, candidates, small_int(3));
                const std::array<int, 3> emulated =
                    sample_in_place(in_place.get(), m_getrandbits_function, core::Candidates(covered));
                const OwnedRef expected = python::list_from(
                    {small_int(emulated[0]), small_int(emulated[1]), small_int(emulated[2])});
                if (!python::compare(drawn, expected, Py_EQ)) {
                    return "random.Random.sample drew " + python::repr(drawn) + ", the draw in place " +
                           python::repr(expected) + where;
                }
            }
            const OwnedRef state_by_sample = python::call_method(by_sample, draw_names().getstate);
            const OwnedRef state_in_place = python::call_method(in_place, draw_names().getstate);
            if (!python::compare(state_by_sample, state_in_place, Py_EQ)) {
                return "random.Random.sample left the generator in another state than the draw in place" + where;
            }
        }
    }
    return {};
}

OwnedRef StockSample::look_up_sample(PyObject* random_module) {
    OwnedRef found = python::attribute(random_module, names().sample);
    forget_lookup();
    if (m_dict_watcher >= 0 && PyModule_CheckExact(random_module)) {
        PyObject* namespace_dict = PyModule_GetDict(random_module);
        if (PyDict_GetItemWithError(namespace_dict, names().sample.get()) == found.get() &&
            PyDict_Watch(m_dict_watcher, namespace_dict) == 0) {
            // Released here, outside any watcher, where dropping a module is safe.
            OwnedRef earlier = OwnedRef::steal(std::exchange(m_lookup_module, OwnedRef::add(random_module).release()));
            m_lookup_dict = namespace_dict;
            m_lookup_sample = found.get();
        }
        forget_error();
    }
    return found;
}

bool StockSample::attributes_hide_no_method(PyObject* generator) {
    // A random.Random keeps its own attributes in a dict, which may be
    // swapped for another without a word to the watcher: it is read at
    // every draw.
    const OwnedRef attributes = OwnedRef::steal(PyObject_GenericGetDict(generator, nullptr));
    if (!attributes) {
        return forget_error();
    }
    return attributes.get() == m_attributes || broken_generator_assumption(generator).empty();
}

void StockSample::forget_lookup() noexcept { m_lookup_sample = nullptr; }

// The watchers only forget: they run inside the runtime's change, where no
// Python code may run and no error may be raised.
int StockSample::on_dict_event(PyDict_WatchEvent /*event*/, PyObject* dict, PyObject* /*key*/, PyObject* /*value*/) {
    StockSample& guard = of_process();
    if (dict == guard.m_globals || dict == guard.m_builtins || dict == guard.m_kwdefaults) {
        guard.m_shared_checked = false;
    }
    if (dict == guard.m_lookup_dict) {
        guard.forget_lookup();
    }
    if (dict == guard.m_attributes) {
        guard.m_attributes = nullptr;
    }
    return 0;
}

int StockSample::on_type_event(PyTypeObject* /*type*/) {
    of_process().m_shared_checked = false;
    return 0;
}

int StockSample::on_function_event(PyFunction_WatchEvent /*event*/, PyFunctionObject* function,
                                   PyObject* /*value*/) {
    StockSample& guard = of_process();
    auto* changed = reinterpret_cast<PyObject*>(function);
    if (changed == guard.m_sample || changed == guard.m_randbelow) {
        guard.m_shared_checked = false;
    }
    return 0;
}

}  // namespace velmora
