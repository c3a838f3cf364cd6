"""The summary that ends a test run: one line per failed entry, with the
first line of its output that tells why, read from CTest's logs of this run
only."""

import contextlib
import io
import os
import tempfile
import textwrap
import unittest

import run_test_file


def block(number, name, output, status):
    return textwrap.dedent(f"""\
        {number}/9 Testing: {name}
        {number}/9 Test: {name}
        Command: "/bin/true"
        Directory: /tmp
        "{name}" start time: Jan 03 17:00 UTC
        Output:
        ----------------------------------------------------------
        """) + output + textwrap.dedent(f"""\
        <end of output>
        Test time =   0.01 sec
        ----------------------------------------------------------
        {status}
        "{name}" end time: Jan 03 17:00 UTC
        "{name}" time elapsed: 00:00:00
        ----------------------------------------------------------

        """)


UNITTEST = textwrap.dedent("""\
    test_a (test_x.Case.test_a) ... ok
    test_b (test_x.Case.test_b) ... FAIL

    ======================================================================
    FAIL: test_b (test_x.Case.test_b) (missing='Corvanto')
    ----------------------------------------------------------------------
    Traceback (most recent call last):
      File "/src/tests/python/test_x.py", line 9, in test_b
        self.assertEqual(1, 2)
    AssertionError: 1 != 2
    : a message on its second line

    ----------------------------------------------------------------------
    Ran 2 tests in 0.001s

    FAILED (failures=1)
    """)
GTEST = textwrap.dedent("""\
    [ RUN      ] Round2.Edges
    /src/tests/cpp/velmora/test_amount.cpp:42: Failure
    Expected equality of these values:
      round2(0.125)
        Which is: 0.13
      0.12
    [  FAILED  ] Round2.Edges (0 ms)
    """)
SANITIZER = textwrap.dedent("""\
    test_a (test_y.Case.test_a) ... ok
    =================================================================
    ==123==ERROR: AddressSanitizer: heap-use-after-free on address 0x602 at pc 0x7f
    READ of size 8 at 0x602 thread T0
    """)
TIDY = "/src/velmora/host.cpp:12:5: error: use of a moved-from object [bugprone-use-after-move,-warnings-as-errors]\n"


class FailureSummary(unittest.TestCase):
    def summary(self, log_blocks, listed, *, in_progress=True):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "LastTest.log" + (".tmp" if in_progress else ""))
            with open(log, "w") as file:
                file.write("Start testing: Jan 03 17:00 UTC\n" + "".join(log_blocks))
            if in_progress:
                # The finished log of an earlier run, which this run's replaces only later.
                with open(os.path.join(folder, "LastTest.log"), "w") as file:
                    file.write(block(1, "python.test_stale", UNITTEST, "Test Failed."))
            with open(os.path.join(folder, "LastTestsFailed.log"), "w") as file:
                file.write("".join(f"{number}:{name}\n" for number, name in listed))
            with contextlib.redirect_stdout(io.StringIO()) as out:
                self.assertEqual(run_test_file.summarize_failures(folder), 0)
        return out.getvalue().splitlines()

    def test_each_failed_entry_gets_one_line_with_its_first_reason(self):
        blocks = [block(1, "python.test_x", UNITTEST, "Test Failed."),
                  block(2, "velmora.core.Round2.Edges", GTEST, "Test Failed."),
                  block(3, "python.test_y", SANITIZER, "Test Failed."),
                  block(4, "static.clang_tidy.velmora/host.cpp", "warning: 1 warning\n" + TIDY, "Test Failed."),
                  block(5, "python.test_quiet", "", "Test Failed."),
                  block(6, "python.test_fine", "ok\n", "Test Passed.")]
        listed = [(1, "python.test_x"), (2, "velmora.core.Round2.Edges"), (3, "python.test_y"),
                  (4, "static.clang_tidy.velmora/host.cpp"), (5, "python.test_quiet")]
        self.assertEqual(self.summary(blocks, listed), [
            "Failed: 5, each with the first line that tells why:",
            "  python.test_x: test_b: AssertionError: 1 != 2",
            "  velmora.core.Round2.Edges: test_amount.cpp:42: Expected equality of these values:",
            "  python.test_y: ERROR: AddressSanitizer: heap-use-after-free on address 0x602 at pc 0x7f",
            "  static.clang_tidy.velmora/host.cpp: " + TIDY.strip(),
            "  python.test_quiet: (no output)",
        ])

    def test_a_run_that_passed_prints_nothing_whatever_an_earlier_run_left(self):
        # CTest leaves the list of an earlier run's failures when every entry passes.
        blocks = [block(1, "python.test_x", "ok\n", "Test Passed.")]
        self.assertEqual(self.summary(blocks, [(1, "python.test_x"), (7, "python.test_stale")]), [])

    def test_the_finished_log_is_read_when_no_run_is_in_progress_and_long_lines_are_cut(self):
        output = "x" * 500 + "\n"
        lines = self.summary([block(1, "python.test_long", output, "Test Failed.")], [(1, "python.test_long")],
                             in_progress=False)
        self.assertEqual(len(lines), 2)
        self.assertEqual(len(lines[1]), run_test_file.SUMMARY_WIDTH)
        self.assertTrue(lines[1].startswith("  python.test_long: xxx") and lines[1].endswith("..."))


if __name__ == "__main__":
    unittest.main()
