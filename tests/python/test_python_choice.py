"""The choice of the interpreter at configure: an explicit Python3_EXECUTABLE
or Python3_ROOT_DIR given on an already configured tree takes effect, and an
interpreter that is not CPython 3.12 is refused by name.

The project is configured without its tests in a temporary build folder; a
virtual environment of the test's own interpreter serves as a second 3.12.
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

from support import PYTHON, plain_environment


def configure(build, *arguments):
    """Configures into build; returns (status, the interpreter it builds for, output)."""
    done = subprocess.run([os.environ["VELMORA_CMAKE"], "-S", os.environ["VELMORA_SOURCE_DIR"], "-B", build,
                           "-DBUILD_TESTING=OFF", *arguments], capture_output=True, text=True, env=plain_environment(),
                          timeout=300)
    output = done.stdout + done.stderr
    chosen = re.search(r"^-- Building for (.*) \(3\.12\.\d+\)$", output, re.MULTILINE)
    return done.returncode, chosen and chosen.group(1), output


@unittest.skipIf(sys.platform == "win32", "uses a POSIX shell script as the wrong interpreter")
class InterpreterChoice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.build = os.path.join(cls.folder.name, "build")
        cls.other = os.path.join(cls.folder.name, "other 3.12")
        subprocess.run([PYTHON, "-m", "venv", "--without-pip", cls.other], check=True, timeout=120)
        cls.other_python = os.path.join(cls.other, "bin", "python3.12")
        # Answers the version question as a CPython 3.11 would.
        cls.wrong_root = os.path.join(cls.folder.name, "wrong")
        os.makedirs(os.path.join(cls.wrong_root, "bin"))
        cls.wrong = os.path.join(cls.wrong_root, "bin", "python3")
        with open(cls.wrong, "w") as file:
            file.write(textwrap.dedent("""\
                #!/bin/sh
                echo cpython 3.11.9
                """))
        os.chmod(cls.wrong, 0o755)
        status, cls.first, output = configure(cls.build)
        if status != 0:
            raise AssertionError(output)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_choice_given_on_a_configured_tree_takes_effect(self):
        # The venv's interpreter is a link to the same file: paths are compared as configure names them.
        base_root = os.path.dirname(os.path.dirname(self.first))
        steps = [
            (["-DPython3_EXECUTABLE=" + self.other_python], self.other_python),
            ([], self.other_python),  # kept while nothing new is given
            (["-DPython3_ROOT_DIR=" + base_root], os.path.join(base_root, "bin", "python3.12")),
            (["-DPython3_EXECUTABLE=" + self.other_python], self.other_python),
        ]
        for arguments, expected in steps:
            with self.subTest(arguments=arguments):
                status, chosen, output = configure(self.build, *arguments)
                self.assertEqual(status, 0, output)
                self.assertEqual(chosen, expected, output)
                with open(os.path.join(self.build, "CMakeCache.txt")) as file:
                    include = re.search(r"^_Python3_INCLUDE_DIR:INTERNAL=(.*)$", file.read(), re.MULTILINE)
                self.assertTrue(include and os.path.isfile(os.path.join(include.group(1), "Python.h")), output)

    def test_an_interpreter_that_is_not_3_12_is_named(self):
        for arguments in (["-DPython3_EXECUTABLE=" + self.wrong], ["-DPython3_ROOT_DIR=" + self.wrong_root]):
            with self.subTest(arguments=arguments):
                status, _, output = configure(self.build, *arguments)
                self.assertNotEqual(status, 0)
                self.assertIn(self.wrong, " ".join(output.split()))
                self.assertIn("3.11.9", output)
                # A later choice of a 3.12 still takes effect.
                status, chosen, output = configure(self.build, "-DPython3_EXECUTABLE=" + self.other_python)
                self.assertEqual((status, chosen), (0, self.other_python), output)


if __name__ == "__main__":
    unittest.main()
