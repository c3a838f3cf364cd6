// What the load takes once: the runtime's sample and
// _randbelow_with_getrandbits, the global names their code reads, the
// method that the draw in place calls, and the trial that shows the draw in
// place draws as they do.
#include "simulated/draw_snapshot.hpp"

#include <opcode.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "simulated/draw_check.hpp"
#include "simulated/sample_call.hpp"
#include "simulated/sample_in_place.hpp"
#include "simulated/simulated_state.hpp"

namespace velmora {

using python::OwnedRef;
using Reason = WhyNot::Reason;

namespace {

// Whether `function` is the Python function `name` of the runtime's random
// module, not a wrapper put in its place.
bool defined_in(PyObject* function, const char* name, PyObject* file) {
    if (!PyFunction_Check(function)) {
        return false;
    }
    OwnedRef code = python::attribute(function, guard_names().code);
    OwnedRef code_name = python::attribute(code, guard_names().co_name);
    OwnedRef code_file = python::attribute(code, guard_names().co_filename);
    OwnedRef expected_name = python::text(name);
    return python::compare(code_name, expected_name, Py_EQ) && python::compare(code_file, file, Py_EQ);
}

// The names that LOAD_GLOBAL reads in `code` and in the code nested in it,
// added to `read` in the order of the code, each once. The bytecode comes
// back without the interpreter's caches, so every unit is an opcode and
// its argument.
void add_global_names(PyObject* code, std::vector<PyObject*>& read) {
    OwnedRef bytecode = python::require(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code)));
    OwnedRef code_names = python::attribute(code, guard_names().co_names);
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
    OwnedRef constants = python::attribute(code, guard_names().co_consts);
    if (PyTuple_Check(constants.get())) {
        for (Py_ssize_t at = 0; at < PyTuple_GET_SIZE(constants.get()); ++at) {
            if (PyCode_Check(PyTuple_GET_ITEM(constants.get(), at))) {
                add_global_names(PyTuple_GET_ITEM(constants.get(), at), read);
            }
        }
    }
}

// The covered pockets of a trial with `n` candidates: the first 37 - n
// pockets of the wheel order.
core::PocketSet trial_covered(int n) {
    core::PocketSet covered = 0;
    // With n = 34, positions 0 to 2 are covered and 34 pockets stay free; with n = 37 nothing is
    // covered.
    for (int position = 0; position < core::pocket_count - n; ++position) {
        covered |= core::PocketSet{1} << core::wheel_order[static_cast<std::size_t>(position)];
    }
    return covered;
}

// Whether two generators of exactly random.Random hold the same state, as
// getstate() would give it, without building it: the generator's own
// state, which the runtime keeps as plain numbers in the object itself
// (the index and the words of the Mersenne Twister, up to the size of the
// instance; a Python subclass keeps its attributes outside it), compared
// byte for byte, and the attributes of the instance (gauss_next), compared
// as getstate's tuple compares them.
bool same_state(PyObject* a, PyObject* b) {
    const auto size = static_cast<std::size_t>(Py_TYPE(a)->tp_basicsize);
    if (Py_TYPE(a) != Py_TYPE(b) || Py_TYPE(a)->tp_itemsize != 0 || size < sizeof(PyObject)) {
        return false;
    }
    const auto* const bytes_a = reinterpret_cast<const unsigned char*>(a);
    const auto* const bytes_b = reinterpret_cast<const unsigned char*>(b);
    if (std::memcmp(bytes_a + sizeof(PyObject), bytes_b + sizeof(PyObject), size - sizeof(PyObject)) != 0) {
        return false;
    }
    const OwnedRef attributes_a = python::require(PyObject_GenericGetDict(a, nullptr));
    const OwnedRef attributes_b = python::require(PyObject_GenericGetDict(b, nullptr));
    return python::compare(attributes_a, attributes_b, Py_EQ);
}

}  // namespace

python::ProcessRef TakenSnapshot::hold(OwnedRef reference) {
    m_held.push_back(std::move(reference));
    return python::ProcessRef::held_by(m_held.back());
}

DrawSnapshot TakenSnapshot::keep() && noexcept {
    for (OwnedRef& reference : m_held) {
        static_cast<void>(python::ProcessRef::keep(std::move(reference)));
    }
    m_held.clear();
    return m_snapshot;
}

std::optional<WhyNot> TakenSnapshot::take() {
    // The module that the load has just bound, from sys.modules: importing
    // it again would be a second import request.
    OwnedRef random_module = OwnedRef::steal(PyImport_GetModule(names().random.get()));
    if (!random_module) {
        python::require_no_error();
        return WhyNot{Reason::random_not_loaded};
    }
    OwnedRef file = python::attribute(random_module, guard_names().file);
    OwnedRef random_class = python::attribute(random_module, guard_names().Random);
    if (!PyType_Check(random_class.get()) || Py_TYPE(random_class.get()) != &PyType_Type) {
        return WhyNot{Reason::random_class_not_plain};
    }
    OwnedRef sample = python::attribute(random_class, names().sample);
    OwnedRef randbelow = python::attribute(random_class, guard_names().randbelow);
    OwnedRef getrandbits = python::attribute(random_class, guard_names().getrandbits);
    if (!defined_in(sample.get(), "sample", file.get())) {
        return WhyNot{Reason::sample_not_stock};
    }
    if (!defined_in(randbelow.get(), "_randbelow_with_getrandbits", file.get())) {
        return WhyNot{Reason::randbelow_not_stock};
    }
    OwnedRef generator = python::call(random_class, small_int(0));
    OwnedRef bound = python::attribute(generator, guard_names().getrandbits);
    if (!PyObject_TypeCheck(getrandbits.get(), &PyMethodDescr_Type) || !PyCFunction_Check(bound.get()) ||
        PyCFunction_GET_SELF(bound.get()) != generator.get() || PyCFunction_GET_FLAGS(bound.get()) != METH_O) {
        return WhyNot{Reason::getrandbits_not_c_method};
    }
    OwnedRef builtins = python::attribute(sample, guard_names().builtins);
    PyObject* globals = PyFunction_GET_GLOBALS(sample.get());
    if (!PyDict_CheckExact(builtins.get()) || !PyDict_CheckExact(globals)) {
        return WhyNot{Reason::names_in_no_plain_dict};
    }
    m_snapshot.getrandbits_function = PyCFunction_GET_FUNCTION(bound.get());
    m_snapshot.sample_code = hold(OwnedRef::add(PyFunction_GET_CODE(sample.get())));
    m_snapshot.randbelow_code = hold(OwnedRef::add(PyFunction_GET_CODE(randbelow.get())));
    m_snapshot.globals = hold(OwnedRef::add(globals));
    m_snapshot.builtins = hold(std::move(builtins));
    m_snapshot.random_class = hold(std::move(random_class));
    m_snapshot.sample = hold(std::move(sample));
    m_snapshot.randbelow = hold(std::move(randbelow));
    m_snapshot.getrandbits = hold(std::move(getrandbits));
    std::optional<WhyNot> why_not = take_global_names();
    if (!why_not) {
        why_not = shared_why_not(m_snapshot);
    }
    if (!why_not) {
        const OwnedRef attributes = python::require(PyObject_GenericGetDict(generator.get(), nullptr));
        why_not = generator_why_not(attributes.get());
    }
    return why_not;
}

std::optional<WhyNot> TakenSnapshot::take_global_names() {
    std::vector<PyObject*> read;
    add_global_names(m_snapshot.sample_code.get(), read);
    add_global_names(m_snapshot.randbelow_code.get(), read);
    for (const char* expected : {"_Sequence", "isinstance", "len", "range", "set"}) {
        if (std::none_of(read.begin(), read.end(),
                         [&](PyObject* name) { return PyUnicode_CompareWithASCIIString(name, expected) == 0; })) {
            return WhyNot{Reason::reads_no_global, expected};
        }
    }
    if (read.size() > m_snapshot.global_names.size()) {
        return WhyNot{Reason::reads_too_many_globals, std::to_string(m_snapshot.global_names.size())};
    }
    for (PyObject* name : read) {
        PyObject* in_globals = PyDict_GetItemWithError(m_snapshot.globals.get(), name);
        python::require_no_error();
        PyObject* in_builtins = PyDict_GetItemWithError(m_snapshot.builtins.get(), name);
        python::require_no_error();
        if (in_globals != nullptr && in_builtins != nullptr) {
            return WhyNot{Reason::global_shadows_builtin, text_of(name)};
        }
        PyObject* found = in_globals != nullptr ? in_globals : in_builtins;
        m_snapshot.global_names.at(m_snapshot.global_name_count++) = {hold(OwnedRef::add(name)),
                                                                      hold(OwnedRef::add(found))};
    }
    return std::nullopt;
}

std::optional<WhyNot> trial_disagreement(const DrawSnapshot& snapshot) {
    // Two generators of one seed, one drawn from by the runtime's sample and
    // one in place, through every candidate count of a game in turn: the
    // same pockets, draw after draw, and the same state after each count.
    // At this seed the draws of every count take a value of n or more and
    // an index drawn before, so that both of sample's retries are met.
    constexpr long long seed = 210;
    constexpr int draws = 4;
    const BitSource bits{snapshot.getrandbits_function, SmallIntBlock::find()};
    {
        OwnedRef seed_object = python::require(PyLong_FromLongLong(seed));
        OwnedRef by_sample = python::call(snapshot.random_class, seed_object);
        OwnedRef in_place = python::call(snapshot.random_class, seed_object);
        for (const int n : game_candidate_counts) {
            const core::PocketSet covered = trial_covered(n);
            const std::string where = " from " + std::to_string(n) + " candidates, seed " + std::to_string(seed);
            const core::Candidates pockets(covered);
            const OwnedRef candidates = candidate_list(pockets);
            for (int draw = 0; draw < draws; ++draw) {
                const OwnedRef drawn = python::call(snapshot.sample, by_sample, candidates, small_int(3));
                const std::array<int, 3> emulated = sample_in_place(in_place.get(), bits, pockets);
                const OwnedRef expected = python::list_from(
                    {small_int(emulated[0]), small_int(emulated[1]), small_int(emulated[2])});
                if (!python::compare(drawn, expected, Py_EQ)) {
                    return WhyNot{Reason::trial_drew_otherwise, python::repr(drawn) + ", the draw in place " +
                                                                    python::repr(expected) + where};
                }
            }
            if (!same_state(by_sample.get(), in_place.get())) {
                return WhyNot{Reason::trial_left_another_state, where};
            }
        }
    }
    return std::nullopt;
}

}  // namespace velmora
