// The yardstick of the import benchmark: an extension module that defines
// one function and does nothing at load. Built only for the benchmark.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyObject* nothing(PyObject* /*module*/, PyObject* /*unused*/) { Py_RETURN_NONE; }

PyMethodDef trivial_methods[] = {{"nothing", nothing, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};

PyModuleDef trivial_module = {
    PyModuleDef_HEAD_INIT, "trivial_extension", nullptr, 0, trivial_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_trivial_extension() { return PyModuleDef_Init(&trivial_module); }
