// Compile-time guard of the Windows x64 pyconfig.h: its sizes against the
// compiler's, and the object layouts that the modules read inline (through
// the headers' macros and inline functions) against those of python312.dll.
// The layouts follow from LLP64 and the 3.12 structs: a wrong size in the
// configuration, or a header of another version, moves a field and stops
// the build here instead of misreading objects in a host.
#include <Python.h>

#include <cstddef>
#include <type_traits>

// The configuration against the compiler.
static_assert(SIZEOF_SHORT == sizeof(short));
static_assert(SIZEOF_INT == sizeof(int));
static_assert(SIZEOF_LONG == sizeof(long) && sizeof(long) == 4, "LLP64: long is 32 bits");
static_assert(SIZEOF_LONG_LONG == sizeof(long long));
static_assert(SIZEOF_VOID_P == sizeof(void*) && sizeof(void*) == 8);
static_assert(SIZEOF_SIZE_T == sizeof(std::size_t) && sizeof(std::size_t) == 8);
static_assert(SIZEOF_TIME_T == sizeof(time_t));
static_assert(SIZEOF_FLOAT == sizeof(float) && SIZEOF_DOUBLE == sizeof(double));
static_assert(SIZEOF_FPOS_T == sizeof(fpos_t));
static_assert(ALIGNOF_SIZE_T == alignof(std::size_t) && ALIGNOF_LONG == alignof(long));
static_assert(SIZEOF_WCHAR_T == sizeof(wchar_t) && sizeof(wchar_t) == 2 && std::is_unsigned_v<wchar_t>,
              "wchar_t is a 16-bit unsigned type");
static_assert(sizeof(Py_ssize_t) == 8 && std::is_signed_v<Py_ssize_t>);
static_assert(sizeof(Py_hash_t) == 8);
static_assert(PY_SSIZE_T_MAX == 0x7FFF'FFFF'FFFF'FFFFLL);
static_assert(PyLong_SHIFT == 30 && sizeof(digit) == 4);
static_assert(PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000, "the headers of CPython 3.12");

// Every object: reference count and type (Py_INCREF, Py_DECREF, Py_TYPE).
static_assert(sizeof(PyObject) == 16);
static_assert(offsetof(PyObject, ob_type) == 8);
static_assert(sizeof(PyVarObject) == 24 && offsetof(PyVarObject, ob_size) == 16);

// The type's flags, read by the PyLong_Check family: an unsigned long, so 32
// bits here, after the head and eighteen pointer-sized slots.
static_assert(offsetof(PyTypeObject, tp_flags) == 168);
static_assert(sizeof(PyTypeObject::tp_flags) == 4);

// Tuples and lists: PyTuple_GET_ITEM, PyList_GET_ITEM, PyList_SET_ITEM and their sizes.
static_assert(offsetof(PyTupleObject, ob_item) == 24);
static_assert(offsetof(PyListObject, ob_item) == 24 && offsetof(PyListObject, allocated) == 32);

// Floats: PyFloat_AS_DOUBLE.
static_assert(offsetof(PyFloatObject, ob_fval) == 16);

// Integers: PyUnstable_Long_IsCompact and the compact value.
static_assert(offsetof(PyLongObject, long_value) == 16);
static_assert(offsetof(PyLongObject, long_value.ob_digit) == 24);

// Strings: PyUnicode_GET_LENGTH and the state bits behind it.
static_assert(offsetof(PyASCIIObject, length) == 16 && offsetof(PyASCIIObject, hash) == 24);
static_assert(offsetof(PyASCIIObject, state) == 32 && sizeof(PyASCIIObject) == 40);
static_assert(sizeof(PyCompactUnicodeObject) == 56);

// Built-in functions: PyCFunction_GET_SELF reads the method table entry's flags.
static_assert(offsetof(PyCFunctionObject, m_ml) == 16 && offsetof(PyCFunctionObject, m_self) == 24);
static_assert(sizeof(PyMethodDef) == 32 && offsetof(PyMethodDef, ml_flags) == 16);

// The module definition and its slots, which the runtime reads from the modules.
static_assert(sizeof(PyModuleDef_Base) == 40);
static_assert(offsetof(PyModuleDef, m_name) == 40 && offsetof(PyModuleDef, m_size) == 56);
static_assert(offsetof(PyModuleDef, m_slots) == 72 && sizeof(PyModuleDef) == 104);
static_assert(sizeof(PyModuleDef_Slot) == 16);
