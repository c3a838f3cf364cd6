"""The runner's rerun of a file after the leak checker's tracer crashed at exit.

Small test files stand in for the crash: once their tests are done, they
print the tracer's two lines, with or without a leak report, and end with
status 1 for the first runs, as the crashed checker does. Only a file whose
tests passed and whose checker crashed without a report runs again, and at
most three times; every rerun is logged and counted.
"""

import os
import subprocess
import tempfile
import textwrap
import unittest

from support import PYTHON

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_test_file.py")

# Ends the first `crashes` runs as the crashed checker would; counts runs in `runs`.
TEMPLATE = textwrap.dedent("""
    import atexit, os, sys, unittest

    def checker_at_exit():
        with open("runs", "a") as file:
            file.write("x")
        with open("runs") as file:
            run = len(file.read())
        if run <= {crashes}:
            sys.stdout.flush()
            sys.stderr.flush()
            os.write(2, {exit_text!r})
            os._exit(1)

    atexit.register(checker_at_exit)

    class Case(unittest.TestCase):
        def test_it(self):
            self.assertTrue({passes})
""")

TRACER = b"Tracer caught signal 11: addr=0x7928 pc=0x1 sp=0x2\n==1==LeakSanitizer has encountered a fatal error.\n"
LEAK = b"==1==ERROR: LeakSanitizer: detected memory leaks\nDirect leak of 8 byte(s) in 1 object(s)\n"


class Rerun(unittest.TestCase):
    def run_file(self, *, crashes, passes=True, exit_text=TRACER):
        """Runs a stand-in file under the runner; returns (status, runs made, rerun log, report)."""
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "test_stand_in.py"), "w") as file:
                file.write(TEMPLATE.format(crashes=crashes, passes=passes, exit_text=exit_text))
            log = os.path.join(folder, "reruns.log")
            done = subprocess.run([PYTHON, RUNNER, "--rerun-log", log, "--all-skipped-code", "77", "test_stand_in"],
                                  cwd=folder, env=dict(os.environ, PYTHONPATH=folder), capture_output=True,
                                  text=True, timeout=600)
            with open(os.path.join(folder, "runs")) as file:
                runs = len(file.read())
            lines = []
            if os.path.exists(log):
                with open(log) as file:
                    lines = file.read().splitlines()
            report = subprocess.run([PYTHON, RUNNER, "--report-reruns", log], capture_output=True, text=True,
                                    timeout=600).stdout.splitlines()
        return done.returncode, runs, lines, report, done.stdout

    def test_only_the_tracer_crash_after_passed_tests_runs_again(self):
        # (setting, status, runs, lines logged)
        cases = [
            ({"crashes": 0}, 0, 1, 0),
            ({"crashes": 1}, 0, 2, 1),
            ({"crashes": 2}, 0, 3, 2),
            ({"crashes": 3}, 1, 3, 2),
            ({"crashes": 1, "passes": False}, 1, 1, 0),
            ({"crashes": 1, "exit_text": LEAK + TRACER}, 1, 1, 0),
            ({"crashes": 1, "exit_text": b"==1==LeakSanitizer has encountered a fatal error.\n"}, 1, 1, 0),
        ]
        for setting, status, runs, logged in cases:
            with self.subTest(**setting):
                got_status, got_runs, lines, report, output = self.run_file(**setting)
                self.assertEqual((got_status, got_runs, len(lines)), (status, runs, logged), output)
                for line in lines:
                    self.assertRegex(line, r"^test_stand_in: run \d of 3 passed its tests, then the leak "
                                           r"checker's tracer crashed at exit \(Tracer caught signal 11")
                    self.assertIn(line + "\n", output)
                self.assertEqual(report, lines + [f"Files rerun after a crash of the leak checker's tracer: "
                                                  f"{1 if logged else 0}"])


if __name__ == "__main__":
    unittest.main()
