"""The Windows modules as shipped: what they import, what they export, and
what `cmake --install` puts into a host's folder. Run by the build machine's
interpreter on the cross build's .pyd files; the configuration comes from the
CTest entry's environment.
"""

import os
import tempfile
import unittest

import python_api
from host_install import cmake_install

MODULES = dict(entry.split("=", 1) for entry in os.environ["VELMORA_WINDOWS_MODULES"].split("|"))
COMPILER = os.environ["VELMORA_WINDOWS_COMPILER"]
PYTHON_INCLUDE = os.environ["VELMORA_WINDOWS_PYTHON_INCLUDE"]
RUNTIME = "python312.dll"
# Python's DLL, the system's, and the C runtime: the old msvcrt.dll that
# mingw-w64 links by default, or the universal one.
ALLOWED_DLLS = {RUNTIME, "kernel32.dll", "msvcrt.dll", "ucrtbase.dll"}


def allowed(dll):
    dll = dll.lower()
    return dll in ALLOWED_DLLS or dll.startswith("api-ms-win-crt-")


class ShippedModules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.declared = python_api.declared_names(COMPILER, PYTHON_INCLUDE)

    def test_each_module_imports_only_the_runtime_the_system_and_the_c_runtime(self):
        for module, path in MODULES.items():
            with self.subTest(module=module):
                imports, *_ = python_api.read_pe(path)
                self.assertIn(RUNTIME, imports)
                self.assertIn("kernel32.dll", {dll.lower() for dll in imports})
                self.assertEqual(sorted(dll for dll in imports if not allowed(dll)), [], f"{module} imports {imports}")

    def test_each_module_exports_only_its_entry(self):
        for module, path in MODULES.items():
            with self.subTest(module=module):
                _, exports, entry_count, _ = python_api.read_pe(path)
                self.assertEqual(exports, ["PyInit_" + module])
                self.assertEqual(entry_count, 1, "an export by number alone")

    def test_every_name_imported_from_the_runtime_is_declared_by_its_headers(self):
        for module, path in MODULES.items():
            with self.subTest(module=module):
                imports, *_ = python_api.read_pe(path)
                self.assertGreater(len(imports[RUNTIME]), 0)
                self.assertEqual(sorted(name for name in imports[RUNTIME] if name not in self.declared), [])

    def test_the_headers_are_read_as_windows_sees_them(self):
        # Functions and objects apart; the POSIX-only parts of the headers left out.
        self.assertEqual(self.declared["PyLong_FromLong"], "FUNC")
        self.assertEqual(self.declared["PyLong_Type"], "DATA")
        self.assertEqual(self.declared["PyOS_InputHook"], "DATA")  # a function pointer
        self.assertEqual(self.declared["_PyArg_ParseTupleAndKeywords_SizeT"], "FUNC")
        self.assertIn("PyErr_SetFromWindowsErr", self.declared)
        self.assertNotIn("PyOS_AfterFork_Child", self.declared)


def shipped(module):
    """The files a module's component puts into a host's folder: the module and its type stubs."""
    return [os.path.basename(MODULES[module]), module + ".pyi"]


class Install(unittest.TestCase):
    def test_install_puts_the_two_modules_and_their_stubs_into_a_host_folder(self):
        with tempfile.TemporaryDirectory() as host:
            with open(os.path.join(host, "index.html"), "w") as page:
                page.write("<select></select>\n")
            cmake_install(host)
            self.assertEqual(sorted(os.listdir(host)),
                             sorted(["index.html"] + [name for module in MODULES for name in shipped(module)]))
            # Each module is the built one stripped: what the runtime uses of
            # it is kept, and no debug information nor symbol table.
            for module, path in MODULES.items():
                with self.subTest(module=module):
                    *kept, sections = python_api.read_pe(os.path.join(host, os.path.basename(path)))
                    self.assertEqual(kept, list(python_api.read_pe(path)[:3]))
                    self.assertEqual([name for name in sections if name.startswith(".debug")], [], module)
                    self.assertLess(os.path.getsize(os.path.join(host, os.path.basename(path))), os.path.getsize(path))

    def test_a_component_installs_its_module_alone(self):
        for component, module in (("strategy", "Velmora"), ("installer", "Add_strategy_Velmora")):
            with self.subTest(component=component), tempfile.TemporaryDirectory() as host:
                cmake_install(host, component)
                self.assertEqual(sorted(os.listdir(host)), sorted(shipped(module)))


if __name__ == "__main__":
    unittest.main()
