// The draw of three added pockets: random.sample(candidates, 3), looked up
// on the bound random module at every draw.
//
// Most of the cost of a simulated game is that call: Random.sample is Python
// code around a few getrandbits() calls. When what the lookup finds is the
// runtime's own Random.sample bound to a plain random.Random whose
// _randbelow and getrandbits are the runtime's own, the draw is made here:
// the same getrandbits(k) calls on the same generator, in the same order,
// keeping the same candidates, so the pockets and the generator's state come
// out as the call would leave them. Anything else (a replaced random.sample,
// a subclass, a patched method, an untried population size) makes the call.
//
// The runtime's functions are taken when the module loads, so the tests at
// each draw are pointer compares. Before the first draw in place, the load
// also tries the emulation against the runtime's own sample on private
// generators; if they ever disagree, every draw makes the call.
#include "random_draw.hpp"

#include <bit>
#include <initializer_list>
#include <string>

namespace velmora {

using python::BorrowedRef;
using python::Name;
using python::OwnedRef;

namespace {

constexpr PocketSet all_pockets = (PocketSet{1} << core::pocket_count) - 1;

// For every byte, how many bits it has set and where they are: a count and
// a select over the 37 pocket bits, with no call and no branch that
// depends on the pockets.
struct ByteBits {
    std::array<std::uint8_t, 256> count{};
    std::array<std::array<std::uint8_t, 8>, 256> position{};
};

constexpr ByteBits byte_bits = [] {
    ByteBits made{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint8_t set = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            if (((byte >> bit) & 1U) != 0) {
                made.position[byte][set++] = bit;
            }
        }
        made.count[byte] = set;
    }
    return made;
}();

// The uncovered pockets as bits, and how many of them lie in the bytes
// below each byte: before[b] for bytes 0 to b - 1, before[5] for all.
struct Candidates {
    explicit Candidates(PocketSet covered) noexcept : uncovered(~covered & all_pockets) {
        for (std::size_t byte = 0; byte < 5; ++byte) {
            before[byte + 1] = before[byte] + byte_bits.count[(uncovered >> (8 * byte)) & 0xFFU];
        }
    }

    [[nodiscard]] int size() const noexcept { return before[5]; }

    // Candidate `index` in ascending order, as candidates[index] finds it.
    [[nodiscard]] int at(int index) const noexcept {
        std::size_t byte = 0;
        for (std::size_t boundary = 1; boundary < 5; ++boundary) {
            byte += static_cast<std::size_t>(index >= before[boundary]);
        }
        const auto bits = static_cast<std::size_t>((uncovered >> (8 * byte)) & 0xFFU);
        return static_cast<int>(8 * byte) +
               byte_bits.position[bits][static_cast<std::size_t>(index - before[byte])];
    }

    PocketSet uncovered;
    std::array<int, 6> before{};
};

int candidate_count(PocketSet covered) noexcept { return Candidates(covered).size(); }

// --- The call --------------------------------------------------------------

[[noreturn]] void fail_draw(PyObject* drawn) {
    throw Error(Error::Kind::value,
                "random.sample(candidates, 3) returned " + python::repr(drawn) + ", not three distinct candidates");
}

// The pocket a drawn item names, or -1 when it is no int of 0-36.
long drawn_pocket(PyObject* item) {
    if (!PyLong_Check(item)) {
        return -1;
    }
    const std::optional<long long> value = python::int_value(item);
    return value && *value >= 0 && *value < core::pocket_count ? static_cast<long>(*value) : -1;
}

// The candidates: the uncovered pockets 0-36 in ascending order, a new list.
OwnedRef candidate_list(PocketSet covered) {
    const SmallInts& pocket_table = small_ints();
    OwnedRef candidates = python::list_of_size(candidate_count(covered));
    Py_ssize_t slot = 0;
    for (int pocket = 0; pocket < core::pocket_count; ++pocket) {
        if (!in_set(covered, pocket)) {
            python::set_new_item(candidates, slot++, pocket_table[static_cast<std::size_t>(pocket)]);
        }
    }
    return candidates;
}

// sample(candidates, 3), and its result checked.
std::array<int, 3> call_sample(BorrowedRef sample, PocketSet covered) {
    OwnedRef candidates = candidate_list(covered);
    OwnedRef drawn = python::call(sample, candidates, small_int(3));
    OwnedRef pockets = python::require(PySequence_Fast(drawn.get(), "random.sample() must return a sequence"));
    if (PySequence_Fast_GET_SIZE(pockets.get()) != 3) {
        fail_draw(drawn.get());
    }
    std::array<int, 3> chosen{};
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        const long pocket = drawn_pocket(PySequence_Fast_GET_ITEM(pockets.get(), static_cast<Py_ssize_t>(index)));
        if (pocket < 0 || in_set(covered, pocket)) {
            fail_draw(drawn.get());
        }
        chosen[index] = static_cast<int>(pocket);
        covered |= PocketSet{1} << pocket;
    }
    return chosen;
}

// --- The runtime's own functions -------------------------------------------

struct DrawNames {
    Name random{"random"};
    Name Random{"Random"};
    Name randbelow{"_randbelow"};
    Name getrandbits{"getrandbits"};
    Name getstate{"getstate"};
    Name file{"__file__"};
    Name code{"__code__"};
    Name co_name{"co_name"};
    Name co_filename{"co_filename"};
};

const DrawNames& draw_names() {
    static const DrawNames made;
    return made;
}

// random.Random and the functions that its sample runs, as the runtime
// defines them. Held for the life of the process, like the module.
struct StockGenerator {
    PyObject* random_class = nullptr;
    PyObject* sample = nullptr;       // Random.sample
    PyObject* randbelow = nullptr;    // Random._randbelow, which is _randbelow_with_getrandbits
    PyObject* getrandbits = nullptr;  // the C method of the base class
    // The getrandbits C function when it takes its one argument as METH_O,
    // else null and it is called through its descriptor.
    PyCFunction getrandbits_function = nullptr;
    // Bit n set: the emulation was tried and agreed for n candidates.
    std::uint64_t tried_sizes = 0;
};

// Empty until the load has taken the functions and tried the emulation.
StockGenerator stock;

// Every candidate count a game can have: 37 pockets less 3, 6, 9 or 12
// covered. For k = 3, sample keeps a set of the drawn indices once the
// population is larger than 21, and that selection is the one emulated here.
constexpr std::array<int, 4> game_candidate_counts = {34, 31, 28, 25};
static_assert(game_candidate_counts.back() > 21, "sample would pick from a pool list instead");

// generator.getrandbits(k) for the k of a population, called as the C
// method it is. What it gives for so few bits is an exact int of one digit,
// read in place.
class RandomBits {
public:
    RandomBits(PyObject* generator, int population) noexcept
        : m_generator(generator),
          m_function(stock.getrandbits_function),
          m_bits(small_int(static_cast<int>(std::bit_width(static_cast<unsigned>(population))))) {}

    [[nodiscard]] long next() const {
        const OwnedRef value = m_function != nullptr ? python::require(m_function(m_generator, m_bits.get()))
                                                     : python::call(stock.getrandbits, m_generator, m_bits);
        auto* number = reinterpret_cast<PyLongObject*>(value.get());
        if (!PyLong_CheckExact(value.get()) || PyUnstable_Long_IsCompact(number) == 0) {
            throw Error(Error::Kind::runtime, "getrandbits() gave no small int");
        }
        return static_cast<long>(PyUnstable_Long_CompactValue(number));
    }

private:
    PyObject* m_generator;
    PyCFunction m_function;
    BorrowedRef m_bits;
};

// Random._randbelow_with_getrandbits(generator, n).
int randbelow(const RandomBits& bits, int n) {
    long value = bits.next();
    while (value >= n) {
        value = bits.next();
    }
    return static_cast<int>(value);
}

// Random.sample(generator, candidates, 3) for more than 21 candidates: an
// index drawn again while it was drawn before, each new one kept in turn.
std::array<int, 3> draw_in_place(PyObject* generator, const Candidates& candidates) {
    const int n = candidates.size();
    const RandomBits bits(generator, n);
    std::uint64_t selected = 0;
    std::array<int, 3> chosen{};
    for (int& pocket : chosen) {
        int index = randbelow(bits, n);
        while (((selected >> index) & 1U) != 0) {
            index = randbelow(bits, n);
        }
        selected |= std::uint64_t{1} << index;
        pocket = candidates.at(index);
    }
    return chosen;
}

// What the last full look at the generator found, kept while nothing
// changes: the runtime's watchers forget it at the first change to
// random.Random or its bases, or to the generator attributes that were read.
struct Checked {
    // random.Random finds the stock _randbelow and getrandbits.
    bool class_methods = false;
    // A generator's own attributes, seen to hide neither; borrowed, watched.
    PyObject* attributes = nullptr;
};

Checked checked;
int class_watcher = -1;
int attributes_watcher = -1;

int forget_class(PyTypeObject* /*type*/) {
    checked.class_methods = false;
    return 0;
}

int forget_attributes(PyDict_WatchEvent /*event*/, PyObject* dict, PyObject* /*key*/, PyObject* /*value*/) {
    if (dict == checked.attributes) {
        checked.attributes = nullptr;
    }
    return 0;
}

// Whether random.Random's plain attribute lookup finds the stock _randbelow
// and getrandbits.
bool class_finds_stock_methods() {
    if (checked.class_methods) {
        return true;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(stock.random_class);
    if (type->tp_getattro != PyObject_GenericGetAttr) {
        return false;
    }
    // On the class itself a function and a method descriptor come back as
    // they are stored, so these are the objects that lookups on a generator
    // start from.
    // A lookup that fails leaves the draw to the call, which meets the
    // same failure and raises it.
    const OwnedRef randbelow = OwnedRef::steal(PyObject_GetAttr(stock.random_class, draw_names().randbelow.get()));
    const OwnedRef getrandbits =
        OwnedRef::steal(PyObject_GetAttr(stock.random_class, draw_names().getrandbits.get()));
    if (!randbelow || !getrandbits) {
        python::clear_error();
        return false;
    }
    if (randbelow.get() != stock.randbelow || getrandbits.get() != stock.getrandbits) {
        return false;
    }
    // The watcher hears of changes to a class only while it has a valid
    // version tag, which the lookups have just given it, if any is left.
    checked.class_methods = class_watcher >= 0 && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) != 0;
    return true;
}

// Whether the generator's own attributes hide neither. A random.Random
// keeps them in a dict from the start.
bool attributes_leave_stock_methods(PyObject* generator) {
    const OwnedRef attributes = OwnedRef::steal(PyObject_GenericGetDict(generator, nullptr));
    if (!attributes) {
        // The call will meet the same failure and raise it.
        python::clear_error();
        return false;
    }
    if (attributes.get() == checked.attributes) {
        return true;
    }
    for (const Name* name : {&draw_names().randbelow, &draw_names().getrandbits}) {
        const int found = PyDict_Contains(attributes.get(), name->get());
        if (found != 0) {
            if (found < 0) {
                python::clear_error();
            }
            return false;
        }
    }
    if (attributes_watcher >= 0) {
        if (PyDict_Watch(attributes_watcher, attributes.get()) == 0) {
            checked.attributes = attributes.get();
        } else {
            python::clear_error();
        }
    }
    return true;
}

// The generator that `sample` is the stock sample of, when the draw of
// `candidates` pockets may be made in place; else null.
PyObject* stock_generator(BorrowedRef sample, int candidates) {
    if (stock.tried_sizes == 0 || ((stock.tried_sizes >> candidates) & 1U) == 0 || !PyMethod_Check(sample.get()) ||
        PyMethod_GET_FUNCTION(sample.get()) != stock.sample) {
        return nullptr;
    }
    PyObject* generator = PyMethod_GET_SELF(sample.get());
    if (Py_TYPE(generator) != reinterpret_cast<PyTypeObject*>(stock.random_class) ||
        !class_finds_stock_methods() || !attributes_leave_stock_methods(generator)) {
        return nullptr;
    }
    return generator;
}

// Whether `function` is the Python function `name` of the runtime's random
// module, not a wrapper put in its place.
bool defined_in(BorrowedRef function, const char* name, BorrowedRef file) {
    if (!PyFunction_Check(function.get())) {
        return false;
    }
    OwnedRef code = python::attribute(function, draw_names().code);
    OwnedRef code_name = python::attribute(code, draw_names().co_name);
    OwnedRef code_file = python::attribute(code, draw_names().co_filename);
    OwnedRef expected_name = python::text(name);
    return python::compare(code_name, expected_name, Py_EQ) && python::compare(code_file, file, Py_EQ);
}

// random.Random and its functions, when they are the runtime's own.
std::optional<StockGenerator> take_stock_functions() {
    // The module that the load has just bound, from sys.modules: importing
    // it again would be a second import request.
    OwnedRef random_module = OwnedRef::steal(PyImport_GetModule(draw_names().random.get()));
    if (!random_module) {
        python::require_no_error();
        return std::nullopt;
    }
    OwnedRef file = python::attribute(random_module, draw_names().file);
    OwnedRef random_class = python::attribute(random_module, draw_names().Random);
    if (!PyType_Check(random_class.get())) {
        return std::nullopt;
    }
    OwnedRef sample = python::attribute(random_class, names().sample);
    OwnedRef randbelow = python::attribute(random_class, draw_names().randbelow);
    OwnedRef getrandbits = python::attribute(random_class, draw_names().getrandbits);
    if (!defined_in(sample, "sample", file) || !defined_in(randbelow, "_randbelow_with_getrandbits", file) ||
        !PyObject_TypeCheck(getrandbits.get(), &PyMethodDescr_Type)) {
        return std::nullopt;
    }
    StockGenerator taken;
    OwnedRef generator = python::call(random_class, small_int(0));
    OwnedRef bound = python::attribute(generator, draw_names().getrandbits);
    if (PyCFunction_Check(bound.get()) && PyCFunction_GET_SELF(bound.get()) == generator.get() &&
        PyCFunction_GET_FLAGS(bound.get()) == METH_O) {
        taken.getrandbits_function = PyCFunction_GET_FUNCTION(bound.get());
    }
    taken.random_class = random_class.release();
    taken.sample = sample.release();
    taken.randbelow = randbelow.release();
    taken.getrandbits = getrandbits.release();
    return taken;
}

// Draws in place and by the runtime's own sample on two private generators
// of the same seed, for every candidate count of a game: the same pockets,
// draw after draw, and the same state at the end.
bool emulation_agrees() {
    constexpr long long seeds[] = {0, 1, 7, 12345, 20261223, 9007199254740993};
    constexpr int draws = 12;
    for (const long long seed : seeds) {
        OwnedRef seed_object = python::require(PyLong_FromLongLong(seed));
        for (const int n : game_candidate_counts) {
            // The first 37 - n pockets of the wheel order, covered.
            PocketSet covered = 0;
            for (int position = 0; position < core::pocket_count - n; ++position) {
                covered |= PocketSet{1} << core::wheel_order[static_cast<std::size_t>(position)];
            }
            OwnedRef by_sample = python::call(stock.random_class, seed_object);
            OwnedRef in_place = python::call(stock.random_class, seed_object);
            for (int draw = 0; draw < draws; ++draw) {
                const OwnedRef candidates = candidate_list(covered);
                const OwnedRef drawn = python::call(stock.sample, by_sample, candidates, small_int(3));
                const std::array<int, 3> emulated = draw_in_place(in_place.get(), Candidates(covered));
                const OwnedRef expected = python::list_from(
                    {small_int(emulated[0]), small_int(emulated[1]), small_int(emulated[2])});
                if (!python::compare(drawn, expected, Py_EQ)) {
                    return false;
                }
            }
            const OwnedRef state_by_sample = python::call_method(by_sample, draw_names().getstate);
            const OwnedRef state_in_place = python::call_method(in_place, draw_names().getstate);
            if (!python::compare(state_by_sample, state_in_place, Py_EQ)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::array<int, 3> draw_three(const GameHost& host, PocketSet covered) {
    const OwnedRef sample = python::attribute(host.random(), names().sample);
    const Candidates candidates(covered);
    if (PyObject* generator = stock_generator(sample, candidates.size())) {
        return draw_in_place(generator, candidates);
    }
    return call_sample(sample, covered);
}

void prepare_random_draw() {
    try {
        std::optional<StockGenerator> taken = take_stock_functions();
        if (!taken) {
            return;
        }
        stock = *taken;
        if (!emulation_agrees()) {
            return;
        }
        // Without a watcher, every draw looks again.
        class_watcher = PyType_AddWatcher(forget_class);
        if (class_watcher < 0 || PyType_Watch(class_watcher, stock.random_class) < 0) {
            class_watcher = -1;
            python::clear_error();
        }
        attributes_watcher = PyDict_AddWatcher(forget_attributes);
        if (attributes_watcher < 0) {
            python::clear_error();
        }
        for (const int n : game_candidate_counts) {
            stock.tried_sizes |= std::uint64_t{1} << n;
        }
    } catch (...) {
        // Whatever went wrong, every draw makes the call, which is always right.
        stock.tried_sizes = 0;
        python::current_exception_as_pending();
    }
}

}  // namespace velmora
