// The draw as the call random.sample(candidates, 3), its result checked.
#include "simulated/sample_call.hpp"

#include <string>

namespace velmora {

using core::in_set;
using core::PocketSet;
using python::BorrowedRef;
using python::OwnedRef;

namespace {

[[noreturn]] void fail_draw(PyObject* drawn) {
    throw Error(Error::Kind::value,
                "random.sample(candidates, 3) returned " + python::repr(drawn) + ", not three distinct candidates");
}

// The pocket a drawn item names, or -1 when it is no int of 0-36.
long drawn_pocket(PyObject* item) {
    // PyLong_Check also accepts subclasses of int, so True counts as pocket 1.
    if (!PyLong_Check(item)) {
        return -1;
    }
    const std::optional<long long> value = python::int_value(item);
    return value && *value >= 0 && *value < core::pocket_count ? static_cast<long>(*value) : -1;
}

}  // namespace

OwnedRef candidate_list(const core::Candidates& candidates) {
    const SmallInts& ints = small_ints();
    OwnedRef list = python::list_of_size(candidates.size());
    for (int index = 0; index < candidates.size(); ++index) {
        python::set_new_item(list, index, ints[static_cast<std::size_t>(candidates.at(index))]);
    }
    return list;
}

std::array<int, 3> call_sample(BorrowedRef sample, const core::Candidates& candidates, PocketSet covered) {
    // The list is built anew for this call, so a sample that changes its argument cannot affect
    // `candidates` or a later draw.
    OwnedRef list = candidate_list(candidates);
    OwnedRef drawn = python::call(sample, list, small_int(3));
    // PySequence_Fast takes any iterable and gives a list or tuple; for anything else it raises
    // TypeError with this text.
    OwnedRef pockets = python::require(PySequence_Fast(drawn.get(), "random.sample() must return a sequence"));
    // The size is tested first because PySequence_Fast_GET_ITEM below checks no bounds.
    if (PySequence_Fast_GET_SIZE(pockets.get()) != 3) {
        fail_draw(drawn.get());
    }
    std::array<int, 3> chosen{};
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        const long pocket = drawn_pocket(PySequence_Fast_GET_ITEM(pockets.get(), static_cast<Py_ssize_t>(index)));
        // The -1 is caught before in_set sees it. `covered` is a local copy that grows with the
        // pockets accepted, so one test refuses covered pockets and repeats alike: in 5, 5, 9 the
        // second 5 is already in the set.
        if (pocket < 0 || in_set(covered, pocket)) {
            fail_draw(drawn.get());
        }
        chosen[index] = static_cast<int>(pocket);
        covered |= PocketSet{1} << pocket;
    }
    return chosen;
}

}  // namespace velmora
