"""Loading Velmora: what it binds, in which order, once per process."""

import os
import shutil
import tempfile
import textwrap
import unittest

from support import MODULE_DIR, STAND_INS, run_python

BOUND = ["Corvanto", "time", "datetime", "os", "Percentages", "tkinter", "tkinter.messagebox",
         "Live_Graph", "random", "pyautogui"]

# Records the imports that Velmora itself asks for (nested imports of the
# stand-ins are left out), then imports it.
RECORD_IMPORTS = textwrap.dedent("""
    import builtins, sys
    requested, depth = [], [0]
    real_import = builtins.__import__
    def recording_import(name, *args, **kwargs):
        if depth[0] <= 1:  # the import of Velmora, and what it asks for
            requested.append(name)
        depth[0] += 1
        try:
            return real_import(name, *args, **kwargs)
        finally:
            depth[0] -= 1
    builtins.__import__ = recording_import
""")


class LoadOrder(unittest.TestCase):
    def test_binds_every_facility_in_order_once(self):
        code = RECORD_IMPORTS + textwrap.dedent("""
            import Velmora
            first = list(requested)
            functions = [getattr(Velmora, name) for name in dir(Velmora) if name.startswith("Velmora_")]
            del sys.modules["Velmora"]
            import Velmora as again
            print(first)
            print(again is sys.modules["Velmora"], requested[len(first):])
            print(all(getattr(again, f.__name__) is f for f in functions), len(functions))
        """)
        done = run_python(code)
        self.assertEqual(done.returncode, 0, done.stderr)
        first, second, third = done.stdout.splitlines()
        self.assertEqual([name for name in eval(first) if name != "Velmora"], BOUND)
        # The second import hands back the same module and binds nothing again.
        self.assertEqual(second, "True ['Velmora']")
        self.assertEqual(third, "True 4")

    def test_namespace_holds_the_bound_modules(self):
        done = run_python(textwrap.dedent("""
            import sys, Velmora
            for name in ("Corvanto", "time", "datetime", "os", "Percentages", "tkinter", "Live_Graph",
                         "random", "pyautogui"):
                assert getattr(Velmora, name) is sys.modules[name], name
            assert Velmora.tkinter.messagebox is sys.modules["tkinter.messagebox"]
            print("ok")
        """))
        self.assertEqual(done.stdout.strip(), "ok", done.stderr)

    def test_load_stops_at_the_first_missing_module(self):
        for position, missing in enumerate(BOUND):
            with self.subTest(missing=missing):
                # Everything is imported first, so that only the load itself
                # meets the missing module (the stand-ins import some of them).
                code = RECORD_IMPORTS + textwrap.dedent(f"""
                    import {", ".join(BOUND)}
                    requested.clear()
                    sys.modules[{missing!r}] = None
                    try:
                        import Velmora
                    except ImportError as error:
                        print(type(error).__name__, error)
                    print([name for name in requested if name != "Velmora"])
                    print("Velmora" in sys.modules)
                """)
                done = run_python(code)
                self.assertEqual(done.returncode, 0, done.stderr)
                error, requested, loaded = done.stdout.splitlines()
                self.assertEqual(error, f"ModuleNotFoundError import of {missing} halted; None in sys.modules")
                self.assertEqual(eval(requested), BOUND[:position + 1])
                self.assertEqual(loaded, "False")

    def test_missing_host_module_fails_the_load(self):
        # Live_Graph is needed at load although only live play with a chart uses it.
        with tempfile.TemporaryDirectory() as host:
            for name in os.listdir(STAND_INS):
                if name.endswith(".py") and name != "Live_Graph.py":
                    shutil.copy(os.path.join(STAND_INS, name), host)
            done = run_python("import Velmora", path=(MODULE_DIR, host))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ModuleNotFoundError: No module named 'Live_Graph'", done.stderr)


class Interpreters(unittest.TestCase):
    def test_only_the_main_interpreter_loads_it(self):
        done = run_python(textwrap.dedent("""
            import _xxsubinterpreters as interpreters
            def load_in_subinterpreter(isolated):
                interpreter = interpreters.create(isolated=isolated)
                try:
                    interpreters.run_string(interpreter, "import Velmora")
                except interpreters.RunFailedError as error:
                    print(error)
                else:
                    print("loaded")
                interpreters.destroy(interpreter)
            load_in_subinterpreter(False)  # before the main interpreter has it
            import Velmora
            load_in_subinterpreter(True)
            load_in_subinterpreter(False)
            print(Velmora.Velmora_Simulator(1, 100, 0, 50))
        """))
        self.assertEqual(done.returncode, 0, done.stderr)
        *refusals, last = done.stdout.splitlines()
        self.assertEqual(len(refusals), 3)
        for line in refusals:
            self.assertTrue(line.startswith("<class 'ImportError'>"), line)
        self.assertEqual(last, "yes")


if __name__ == "__main__":
    unittest.main()
