"""A failed load of Velmora says who needed the module: the runtime's own
error ends the import, with a note that names Velmora and the page of what a
host provides."""

import os
import shutil
import tempfile
import textwrap
import unittest

from support import MODULE_DIR, STAND_INS, run_python

# Prints the error that ended the import: its type, message, name and notes.
IMPORT_AND_REPORT = textwrap.dedent("""
    import sys
    try:
        import Velmora
    except BaseException as error:
        print(repr((type(error).__name__, str(error), getattr(error, "name", None),
                    getattr(error, "__notes__", None))))
    print("Velmora" in sys.modules)
""")


def note(module, kind="host module"):
    return f"Velmora binds the {kind} '{module}' at load; see docs/host-contract.md"


class LoadNotes(unittest.TestCase):
    def host_without(self, missing, replacement=None):
        """A host folder: the stand-ins but `missing`, or `missing` replaced by the given source."""
        host = tempfile.TemporaryDirectory()
        self.addCleanup(host.cleanup)
        for name in os.listdir(STAND_INS):
            if name.endswith(".py") and name != f"{missing}.py":
                shutil.copy(os.path.join(STAND_INS, name), host.name)
        if replacement is not None:
            with open(os.path.join(host.name, f"{missing}.py"), "w") as file:
                file.write(replacement)
        return host.name

    def load(self, host):
        done = run_python(IMPORT_AND_REPORT, path=(MODULE_DIR, host))
        self.assertEqual(done.returncode, 0, done.stderr)
        report, loaded = done.stdout.splitlines()
        self.assertEqual(loaded, "False")
        return eval(report)

    def test_a_missing_host_module_ends_the_import_with_the_runtimes_error_and_a_note(self):
        for missing in ("Corvanto", "Percentages", "Live_Graph"):
            with self.subTest(missing=missing):
                self.assertEqual(self.load(self.host_without(missing)),
                                 ("ModuleNotFoundError", f"No module named '{missing}'", missing, [note(missing)]))

    def test_a_host_module_that_raises_while_it_loads_gets_the_note_on_its_own_error(self):
        host = self.host_without("Percentages", "raise RuntimeError('no wheel on this host')\n")
        self.assertEqual(self.load(host), ("RuntimeError", "no wheel on this host", None, [note("Percentages")]))
        # A note the module already carries is kept, and Velmora's comes after it.
        host = self.host_without("Live_Graph", textwrap.dedent("""
            error = ImportError("no display")
            error.add_note("the chart needs a display")
            raise error
        """))
        self.assertEqual(self.load(host), ("ImportError", "no display", None,
                                           ["the chart needs a display", note("Live_Graph")]))

    def test_a_missing_facility_gets_the_note_too_and_the_traceback_shows_it(self):
        done = run_python("import sys; sys.modules['tkinter'] = None; import Velmora")
        self.assertNotEqual(done.returncode, 0)
        # The note is the traceback's last line, after the runtime's own.
        self.assertEqual(done.stderr.splitlines()[-2:],
                         ["ModuleNotFoundError: import of tkinter halted; None in sys.modules",
                          note("tkinter", "module")])


if __name__ == "__main__":
    unittest.main()
