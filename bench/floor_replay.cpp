// The floors of the estimate benchmark: the host calls of one recorded
// estimate, replayed from C++ with nothing around them.
//
// replay_draws(Percentages, random, calls) makes the calls that an estimate
// must make when it calls random.sample: for each 8-byte record of `calls`
// (little-endian), all ones is Percentages.spin_wheel(), anything else is the
// set of covered pockets of a draw, random.sample(candidates, 3) with the
// candidate list built afresh. Both are looked up at each call, as the
// module looks them up.
//
// replay_bits(Percentages, generator, calls) makes the calls that an
// estimate must make when it draws in place: for each byte of `calls`, 0 is
// Percentages.spin_wheel() and k > 0 is generator.getrandbits(k), called as
// the C method it is.
//
// replay_bits_waiting(Percentages, generator, calls) makes the same calls as
// replay_bits, but reads each byte only once the call before has returned,
// as the module learns what to call next only from what the last call gave.
//
// Built only for the benchmark; never installed.
#include "python_calls.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using velmora::python::BorrowedRef;
using velmora::python::Name;
using velmora::python::OwnedRef;

struct ReplayNames {
    Name spin_wheel{"spin_wheel"};
    Name sample{"sample"};
    Name getrandbits{"getrandbits"};
};

const ReplayNames& replay_names() {
    static const ReplayNames made;
    return made;
}

constexpr int pocket_count = 37;
constexpr std::uint64_t spin_record = ~std::uint64_t{0};

// The runtime's small ints 0-63, immortal.
BorrowedRef small_int(unsigned value) {
    static const std::array<BorrowedRef, 64> table = [] {
        std::array<BorrowedRef, 64> made{};
        for (unsigned index = 0; index < made.size(); ++index) {
            made[index] = PyLong_FromLong(static_cast<long>(index));
        }
        return made;
    }();
    return table[value];
}

void expect_arguments(Py_ssize_t given, const char* name) {
    if (given != 3) {
        throw velmora::Error(velmora::Error::Kind::type, std::string(name) + "() takes exactly 3 arguments");
    }
}

// The bytes of a bytes object.
std::string_view bytes_of(BorrowedRef calls) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    velmora::python::require_status(PyBytes_AsStringAndSize(calls.get(), &data, &size));
    return {data, static_cast<std::size_t>(size)};
}

PyObject* replay_draws(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
    return velmora::python::guarded([&] {
        expect_arguments(nargs, "replay_draws");
        const BorrowedRef percentages = args[0];
        const BorrowedRef random = args[1];
        const std::string_view calls = bytes_of(args[2]);
        for (std::size_t offset = 0; offset + 8 <= calls.size(); offset += 8) {
            std::uint64_t record = 0;
            std::memcpy(&record, calls.data() + offset, sizeof record);
            if (record == spin_record) {
                velmora::python::call_method(percentages, replay_names().spin_wheel);
                continue;
            }
            const int candidates = pocket_count - std::popcount(record);
            OwnedRef list = velmora::python::list_of_size(candidates);
            Py_ssize_t slot = 0;
            for (unsigned pocket = 0; pocket < pocket_count; ++pocket) {
                if (((record >> pocket) & 1U) == 0) {
                    velmora::python::set_new_item(list, slot++, small_int(pocket));
                }
            }
            velmora::python::call_method(random, replay_names().sample, list, small_int(3));
        }
        return velmora::python::none();
    });
}

// generator.getrandbits, the runtime's C method, called straight as the
// module's draw in place calls it.
class GetRandBits {
public:
    explicit GetRandBits(BorrowedRef generator)
        : m_bound(velmora::python::attribute(generator, replay_names().getrandbits)) {
        if (!PyCFunction_Check(m_bound.get()) || PyCFunction_GET_FLAGS(m_bound.get()) != METH_O) {
            throw velmora::Error(velmora::Error::Kind::type, "generator.getrandbits is not the runtime's C method");
        }
        m_function = PyCFunction_GET_FUNCTION(m_bound.get());
        m_self = PyCFunction_GET_SELF(m_bound.get());
    }

    OwnedRef operator()(BorrowedRef bits) const { return velmora::python::require(m_function(m_self, bits.get())); }

private:
    OwnedRef m_bound;
    PyCFunction m_function = nullptr;
    PyObject* m_self = nullptr;  // borrowed from m_bound
};

PyObject* replay_bits(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
    return velmora::python::guarded([&] {
        expect_arguments(nargs, "replay_bits");
        const BorrowedRef percentages = args[0];
        const std::string_view calls = bytes_of(args[2]);
        const GetRandBits getrandbits(args[1]);
        for (const char call : calls) {
            const auto bits = static_cast<unsigned char>(call);
            if (bits == 0) {
                velmora::python::call_method(percentages, replay_names().spin_wheel);
            } else {
                getrandbits(small_int(bits));
            }
        }
        return velmora::python::none();
    });
}

// replay_bits, with each call's choice waiting on the call before. The
// position of the next byte adds the top bit of what the last call gave: an
// address in user space, so always 0, but known only once that call has
// returned. The calls are the same; the processor can no longer run ahead
// into the next call before the last one returns, as it cannot in the
// module, and a mispredicted choice costs what it costs there.
PyObject* replay_bits_waiting(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
    return velmora::python::guarded([&] {
        expect_arguments(nargs, "replay_bits_waiting");
        const BorrowedRef percentages = args[0];
        const std::string_view calls = bytes_of(args[2]);
        const GetRandBits getrandbits(args[1]);
        std::size_t position = 0;
        while (position < calls.size()) {
            const auto bits = static_cast<unsigned char>(calls[position]);
            OwnedRef given = bits == 0 ? velmora::python::call_method(percentages, replay_names().spin_wheel)
                                       : getrandbits(small_int(bits));
            position += 1 + (reinterpret_cast<std::uintptr_t>(given.get()) >> 63U);
        }
        return velmora::python::none();
    });
}

PyMethodDef floor_replay_methods[] = {
    {"replay_bits_waiting", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(replay_bits_waiting)),
     METH_FASTCALL, nullptr},
    {"replay_draws", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(replay_draws)), METH_FASTCALL,
     nullptr},
    {"replay_bits", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(replay_bits)), METH_FASTCALL,
     nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef floor_replay_module = {
    PyModuleDef_HEAD_INIT, "floor_replay", nullptr, 0, floor_replay_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_floor_replay() { return PyModuleDef_Init(&floor_replay_module); }
