"""Runs one test file as `python -m unittest -v <module>` does, for CTest.

The exit status tells CTest three things apart: 0 when the tests passed and
at least one of them ran, the given skip code when every test was skipped
(CTest then reports the file as skipped, not passed), and 1 when a test
failed or the file holds no test. A file in which some tests were skipped
and the others passed counts as passed; its skips are listed at the end.
"""

import argparse
import sys
import unittest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--all-skipped-code", type=int, required=True)
    parser.add_argument("module")
    options = parser.parse_args()

    program = unittest.main(module=None, argv=[sys.argv[0], "-v", options.module], exit=False)
    result = program.result
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        print(f"{options.module}: skipped:")
        for test, reason in result.skipped:
            print(f"  {test.id()}: {reason}")
    # A skip in setUpClass or setUpModule is recorded once, for a test that
    # never counted as run.
    skipped_tests = sum(isinstance(test, unittest.TestCase) for test, _ in result.skipped)
    if result.testsRun > skipped_tests:
        return 0
    if result.skipped:
        return options.all_skipped_code
    print(f"{options.module}: no tests found")
    return 1

if __name__ == "__main__":
    sys.exit(main())
