// The draw of three added pockets: random.sample(candidates, 3), looked up
// on the bound random module at every draw.
#include "random_draw.hpp"

#include <string>

namespace velmora {

using python::OwnedRef;

namespace {

bool is_covered(PocketSet covered, long pocket) noexcept { return ((covered >> pocket) & 1U) != 0; }

[[noreturn]] void fail_draw(PyObject* drawn) {
    throw Error(Error::Kind::value,
                "random.sample(candidates, 3) returned " + python::repr(drawn) + ", not three distinct candidates");
}

// The pocket a drawn item names, or -1 when it is no int of 0-36.
long drawn_pocket(PyObject* item) {
    if (!PyLong_Check(item)) {
        return -1;
    }
    const std::optional<long long> value = python::long_long_value(item);
    return value && *value >= 0 && *value < core::pocket_count ? static_cast<long>(*value) : -1;
}

}  // namespace

std::array<int, 3> draw_three(const GameHost& host, PocketSet covered) {
    const PocketObjects& pocket_table = pocket_objects();
    Py_ssize_t candidate_count = 0;
    for (int pocket = 0; pocket < core::pocket_count; ++pocket) {
        candidate_count += is_covered(covered, pocket) ? 0 : 1;
    }
    OwnedRef candidates = python::list_of_size(candidate_count);
    Py_ssize_t slot = 0;
    for (int pocket = 0; pocket < core::pocket_count; ++pocket) {
        if (!is_covered(covered, pocket)) {
            python::set_new_item(candidates, slot++, pocket_table[static_cast<std::size_t>(pocket)]);
        }
    }
    OwnedRef drawn = python::call_method(host.random(), names().sample, candidates, pocket_table[3]);
    OwnedRef pockets = python::require(PySequence_Fast(drawn.get(), "random.sample() must return a sequence"));
    if (PySequence_Fast_GET_SIZE(pockets.get()) != 3) {
        fail_draw(drawn.get());
    }
    std::array<int, 3> chosen{};
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        const long pocket = drawn_pocket(PySequence_Fast_GET_ITEM(pockets.get(), static_cast<Py_ssize_t>(index)));
        if (pocket < 0 || is_covered(covered, pocket)) {
            fail_draw(drawn.get());
        }
        chosen[index] = static_cast<int>(pocket);
        covered |= PocketSet{1} << pocket;
    }
    return chosen;
}

void prepare_random_draw() {}

}  // namespace velmora
