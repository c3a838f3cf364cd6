"""The offline session as its user reads it: what each figure says, the
searched base units with their figures, and the files it names."""

import importlib.machinery
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import MODULE_DIR, PYTHON, STAND_INS

SESSION_SCRIPT = os.path.join(os.environ["VELMORA_SOURCE_DIR"], "session", "offline_session.py")
sys.path.insert(0, os.path.dirname(SESSION_SCRIPT))
import offline_session  # noqa: E402


def run_session(out_dir, module_dir=MODULE_DIR):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, STAND_INS]))
    return subprocess.run([PYTHON, SESSION_SCRIPT, "--modules", module_dir, "--out", out_dir], env=environment,
                          capture_output=True, text=True, timeout=600)


class OfflineSession(unittest.TestCase):
    def test_each_figure_says_what_it_is_and_the_search_lists_its_candidates(self):
        import Corvanto

        with tempfile.TemporaryDirectory() as scratch:
            done = run_session(os.path.join(scratch, "out"))
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.splitlines()
            written_into = next(line for line in lines if line.startswith("Written into "))
            live_dir = written_into[len("Written into "):-1]
            files = [line.split()[0] for line in
                     itertools.takewhile(lambda line: line.startswith("  "), lines[lines.index(written_into) + 1:])]
            self.assertTrue(all(os.path.isfile(os.path.join(live_dir, name)) for name in files), files)

        self.assertTrue(any(re.fullmatch(r"Success estimate with base unit 1: \d+(\.\d+)?% of 10000 games reached "
                                         r"the goal \(\d+\.\d\d s\)", line) for line in lines), lines)
        listed = {}
        for line in lines:
            match = re.fullmatch(r"  (\S+): (\d+(?:\.\d+)?)%(  <- the best)?", line)
            if match:
                listed[match.group(1)] = (float(match.group(2)), bool(match.group(3)))
        offered = Corvanto.get_base_units(offline_session.CASINO, offline_session.TABLE, offline_session.CURRENCY)
        self.assertEqual(list(listed), [str(candidate) for candidate in offered])
        best = re.search(r"^Best base unit: (\S+) with (\d+(?:\.\d+)?)% of 10000 games reaching the goal",
                         done.stdout, re.MULTILINE)
        self.assertEqual(listed[best.group(1)], (float(best.group(2)), True))
        self.assertEqual(max(figure for figure, _ in listed.values()), float(best.group(2)))
        self.assertEqual(sum(marked for _, marked in listed.values()), 1)
        self.assertEqual(len(files), len(offline_session.WRITTEN))

    def test_a_folder_of_other_files_is_refused_and_kept(self):
        with tempfile.TemporaryDirectory() as scratch:
            keep = os.path.join(scratch, "keep.txt")
            with open(keep, "w") as file:
                file.write("mine\n")
            done = run_session(scratch)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("give an empty or new folder to --out", done.stderr)
            self.assertEqual(os.listdir(scratch), ["keep.txt"])

    def test_a_modules_folder_without_the_modules_stops_the_session_before_it_starts(self):
        # The built modules are on the path all the same: the session must
        # not play with them when --modules names a folder that lacks one.
        with tempfile.TemporaryDirectory() as scratch:
            partial = os.path.join(scratch, "partial")
            os.mkdir(partial)
            name = "Velmora" + importlib.machinery.EXTENSION_SUFFIXES[0]
            shutil.copy(os.path.join(MODULE_DIR, name), partial)
            for folder, missing in ((scratch, "Velmora and no module Add_strategy_Velmora"),
                                    (partial, "Add_strategy_Velmora")):
                with self.subTest(folder=os.path.basename(folder)):
                    out = os.path.join(scratch, "out")
                    done = run_session(out, folder)
                    self.assertNotEqual(done.returncode, 0)
                    self.assertEqual(done.stdout, "")
                    self.assertIn(f"{folder} holds no module {missing} that Python 3.12 loads", done.stderr)
                    self.assertIn("give the folder of the built modules to --modules", done.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
