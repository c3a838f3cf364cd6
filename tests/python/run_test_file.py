"""Runs one test file as `python -m unittest -v <module>` does, for CTest.

The exit status tells CTest three things apart: 0 when the tests passed and
at least one of them ran, the given skip code when every test was skipped
(CTest then reports the file as skipped, not passed), and 1 when a test
failed or the file holds no test. A file in which some tests were skipped
and the others passed counts as passed; its skips are listed at the end.

With --rerun-log, the file runs in a child process instead, and one fault
of the leak checker is told apart from the file's own: its stop-the-world
tracer can crash at the exit of a process whose tests all passed. A run that
ends so, with no leak reported, is run again, up to three runs in all; the
rerun is written to the log, one line each. Any other failure fails at once.
--report-reruns prints that log and the number of files rerun; CTest runs it
after the tests.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

RUNS = 3
TRACER_CRASH = b"Tracer caught signal"
CHECKER_FATAL = b"LeakSanitizer has encountered a fatal error"
LEAK_REPORT = b"ERROR: LeakSanitizer: detected memory leaks"


def run_tests(module, all_skipped_code):
    program = unittest.main(module=None, argv=[sys.argv[0], "-v", module], exit=False)
    result = program.result
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        print(f"{module}: skipped:")
        for test, reason in result.skipped:
            print(f"  {test.id()}: {reason}")
    # A skip in setUpClass or setUpModule is recorded once, for a test that
    # never counted as run.
    skipped_tests = sum(isinstance(test, unittest.TestCase) for test, _ in result.skipped)
    if result.testsRun > skipped_tests:
        return 0
    if result.skipped:
        return all_skipped_code
    print(f"{module}: no tests found")
    return 1


def run_child(module, all_skipped_code, verdict):
    """One run of the file in a child process, its output passed on as it comes.

    Returns the child's exit status, the status its tests ended with (None
    when they did not get that far) and the tracer's line when the run ended
    with the tracer's crash and no leak report, else None.
    """
    command = [sys.executable, os.path.abspath(__file__), "--all-skipped-code", str(all_skipped_code),
               "--verdict", verdict, module]
    tracer_line, checker_fatal, leak_reported = None, False, False
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as child:
        for line in child.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
            if TRACER_CRASH in line:
                tracer_line = line.strip().decode(errors="replace")
            checker_fatal = checker_fatal or CHECKER_FATAL in line
            leak_reported = leak_reported or LEAK_REPORT in line
    with open(verdict) as file:
        text = file.read()
    tests_status = int(text) if text else None
    tracer_crash = tracer_line if checker_fatal and not leak_reported else None
    return child.returncode, tests_status, tracer_crash


def run_supervised(module, all_skipped_code, rerun_log):
    with tempfile.TemporaryDirectory() as folder:
        verdict = os.path.join(folder, "verdict")
        for run in range(1, RUNS + 1):
            open(verdict, "w").close()
            status, tests_status, tracer_crash = run_child(module, all_skipped_code, verdict)
            if status < 0:
                print(f"{module}: the process was ended by signal {-status}")
                return 1
            if status == tests_status or tests_status not in (0, all_skipped_code) or not tracer_crash:
                return status
            if run == RUNS:
                print(f"{module}: the leak checker's tracer crashed at exit in all {RUNS} runs")
                return status
            line = (f"{module}: run {run} of {RUNS} passed its tests, then the leak checker's tracer crashed "
                    f"at exit ({tracer_crash}); running it again\n")
            print(line, end="", flush=True)
            with open(rerun_log, "a") as file:
                file.write(line)


def report_reruns(rerun_log):
    try:
        with open(rerun_log) as file:
            lines = file.readlines()
    except FileNotFoundError:
        lines = []
    print("".join(lines), end="")
    files = {line.split(":", 1)[0] for line in lines}
    print(f"Files rerun after a crash of the leak checker's tracer: {len(files)}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--all-skipped-code", type=int)
    parser.add_argument("--rerun-log", help="run in a child, again after the tracer's crash; log each rerun here")
    parser.add_argument("--verdict", help=argparse.SUPPRESS)
    parser.add_argument("--report-reruns", metavar="LOG", help="print the log of reruns and their count")
    parser.add_argument("module", nargs="?")
    options = parser.parse_args()

    if options.report_reruns:
        return report_reruns(options.report_reruns)
    if options.module is None or options.all_skipped_code is None:
        parser.error("a module and --all-skipped-code are needed")
    if options.rerun_log:
        return run_supervised(options.module, options.all_skipped_code, options.rerun_log)
    status = run_tests(options.module, options.all_skipped_code)
    if options.verdict:
        with open(options.verdict, "w") as file:
            file.write(str(status))
    return status


if __name__ == "__main__":
    sys.exit(main())
