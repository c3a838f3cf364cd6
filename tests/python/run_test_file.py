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

--summarize-failures reads CTest's logs of the last run and prints one line
per failed entry with the first line that tells why: the failed assertion
of a unittest or GoogleTest test, a sanitizer's report, a clang-tidy
finding, or else the entry's last line of output. CTest runs it last.
"""

import argparse
import os
import re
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


SUMMARY_WIDTH = 200
UNITTEST_FAILURE = re.compile(r"^(?:FAIL|ERROR): (\S+)")
GTEST_FAILURE = re.compile(r"^(.*?):(\d+): Failure$")
SANITIZER_REPORT = re.compile(r"(ERROR: (Address|Leak)Sanitizer: .*|runtime error: .*)$")
TIDY_FINDING = re.compile(r"^\S+:\d+:\d+: (?:error|warning): .*$")


def entry_outputs(last_test_log):
    """{entry name: (its output, its status line)} of a CTest test log."""
    entries, name, lines, output = {}, None, None, None
    for line in last_test_log.splitlines():
        started = re.match(r"^\d+/\d+ Test: (.+)$", line)
        if started:
            name, lines, output = started.group(1), None, None
        elif name and output is None and line == "Output:":
            lines = []
        elif name and output is None and line == "<end of output>":
            output = "\n".join(lines[1:] if lines and set(lines[0]) == {"-"} else lines)
        elif name and output is None and lines is not None:
            lines.append(line)
        elif name and output is not None and line.startswith("Test ") and not line.startswith("Test time"):
            entries[name] = (output, line)
            name = None
    return entries


def first_reason(output):
    """The first line of an entry's output that says why it failed."""
    lines = output.splitlines()
    for number, line in enumerate(lines):
        failure = UNITTEST_FAILURE.match(line)
        if failure:
            # The traceback's last line: the first one after it that is not indented.
            traceback = next((k for k in range(number + 1, len(lines)) if lines[k].startswith("Traceback")), None)
            if traceback is not None:
                raised = next((lines[k] for k in range(traceback + 1, len(lines))
                               if lines[k] and not lines[k].startswith(" ")), "")
                return f"{failure.group(1)}: {raised}"
            return line
    for number, line in enumerate(lines):
        failure = GTEST_FAILURE.match(line)
        if failure:
            detail = next((text.strip() for text in lines[number + 1:] if text.strip()), "")
            return f"{os.path.basename(failure.group(1))}:{failure.group(2)}: {detail}"
    for pattern in (SANITIZER_REPORT, TIDY_FINDING):
        for line in lines:
            found = pattern.search(line)
            if found:
                return found.group(0)
    return next((line.strip() for line in reversed(lines) if line.strip()), "(no output)")


def summarize_failures(log_dir):
    """One line per failed entry of CTest's last run, with its first reason.

    CTest writes the log of the run in progress under a temporary name and
    gives it its own name only after the commands that run after the tests;
    its list of failed entries stays from an earlier run when every entry
    passed, so an entry counts only as the log of this run shows it."""
    log = os.path.join(log_dir, "LastTest.log")
    if os.path.exists(log + ".tmp"):
        log += ".tmp"
    try:
        with open(log, encoding="utf-8", errors="replace") as file:
            entries = entry_outputs(file.read())
        with open(os.path.join(log_dir, "LastTestsFailed.log"), encoding="utf-8", errors="replace") as file:
            listed = [line.strip().split(":", 1)[1] for line in file if ":" in line]
    except FileNotFoundError:
        return 0
    failed = [name for name in listed if name in entries and entries[name][1] != "Test Passed."]
    if not failed:
        return 0
    print(f"Failed: {len(failed)}, each with the first line that tells why:")
    for name in failed:
        line = f"  {name}: {first_reason(entries[name][0])}"
        print(line if len(line) <= SUMMARY_WIDTH else line[:SUMMARY_WIDTH - 3] + "...")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--all-skipped-code", type=int)
    parser.add_argument("--rerun-log", help="run in a child, again after the tracer's crash; log each rerun here")
    parser.add_argument("--verdict", help=argparse.SUPPRESS)
    parser.add_argument("--report-reruns", metavar="LOG", help="print the log of reruns and their count")
    parser.add_argument("--summarize-failures", metavar="FOLDER",
                        help="print one line per failed entry of CTest's last run, whose logs are in FOLDER")
    parser.add_argument("module", nargs="?")
    options = parser.parse_args()

    if options.report_reruns:
        return report_reruns(options.report_reruns)
    if options.summarize_failures:
        return summarize_failures(options.summarize_failures)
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
