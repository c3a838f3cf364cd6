"""The offline session as its user reads it: what each figure says, the
searched base units with their figures beside the exact chance, and the
files it names."""

import importlib.machinery
import itertools
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import MODULE_DIR, PYTHON, STAND_INS

SESSION_SCRIPT = os.path.join(os.environ["VELMORA_SOURCE_DIR"], "session", "offline_session.py")
SESSION_MODULE_DIR = os.environ["VELMORA_SESSION_MODULE_DIR"]
sys.path[:0] = [os.path.dirname(SESSION_SCRIPT), SESSION_MODULE_DIR]
import exact_chance  # noqa: E402
import offline_session  # noqa: E402

FIGURE = r"(\d+(?:\.\d+)?)"
# The exact figure, its band and whether the estimate lies in it.
EXACT_NOTE = r"exact (\d+\.\d\d)%, band (\d+\.\d\d)%-(\d+\.\d\d)%: (inside|OUTSIDE)"


def run_session(out_dir, module_dir=MODULE_DIR, session_module_dir=SESSION_MODULE_DIR):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, STAND_INS]))
    return subprocess.run([PYTHON, SESSION_SCRIPT, "--modules", module_dir, "--session-modules", session_module_dir,
                           "--out", out_dir], env=environment, capture_output=True, text=True, timeout=600)


def exact_of(base_unit):
    return exact_chance.of_game(base_unit, offline_session.INITIAL_BALANCE, offline_session.GOAL,
                                offline_session.MAX_LOSS)


class OfflineSession(unittest.TestCase):
    def check_exact_note(self, estimate, match, base_unit):
        """The printed exact figure is the module's, its band the 95% band of
        10000 games around it, and inside says whether the estimate is in it."""
        exact, low, high, where = float(match[0]), float(match[1]), float(match[2]), match[3]
        p = exact_of(base_unit)["success"]
        half = 100 * 1.96 * math.sqrt(p * (1 - p) / 10000)
        self.assertEqual(exact, round(100 * p, 2))
        self.assertEqual((low, high), (round(100 * p - half, 2), round(100 * p + half, 2)))
        self.assertEqual(where, "inside" if low <= estimate <= high else "OUTSIDE")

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
            chart = next(line for line in lines if line.startswith("Written: "))[len("Written: "):].split(",")[0]
            self.assertEqual(os.path.basename(chart), "estimates.svg")
            with open(chart, encoding="utf-8") as file:
                self.assertIn("<svg", file.read(200))

        single = next(index for index, line in enumerate(lines) if line.startswith("Success estimate"))
        estimate = re.fullmatch(rf"Success estimate with base unit 1: {FIGURE}% of 10000 games reached the goal "
                                r"\(\d+\.\d\d s\)", lines[single])
        self.assertTrue(estimate, lines[single])
        note = re.fullmatch(rf"  {EXACT_NOTE}", lines[single + 1])
        self.assertTrue(note, lines[single + 1])
        self.check_exact_note(float(estimate[1]), note.groups(), offline_session.BASE_UNIT)

        listed = {}
        for line in lines:
            match = re.fullmatch(rf"  (\S+): {FIGURE}%  {EXACT_NOTE}(  <- the best)?", line)
            if match:
                listed[match[1]] = (float(match[2]), bool(match[7]))
                with self.subTest(base_unit=match[1]):
                    self.check_exact_note(float(match[2]), match.groups()[2:6], float(match[1]))
        offered = Corvanto.get_base_units(offline_session.CASINO, offline_session.TABLE, offline_session.CURRENCY)
        self.assertEqual(list(listed), [str(candidate) for candidate in offered])
        best = re.search(r"^Best base unit: (\S+) with (\d+(?:\.\d+)?)% of 10000 games reaching the goal",
                         done.stdout, re.MULTILINE)
        self.assertEqual(listed[best.group(1)], (float(best.group(2)), True))
        self.assertEqual(max(figure for figure, _ in listed.values()), float(best.group(2)))
        self.assertEqual(sum(marked for _, marked in listed.values()), 1)
        self.assertEqual(len(files), len(offline_session.WRITTEN))

        # The pick against the exact best: the best itself, or within the
        # best's band, or plainly not.
        chances = {str(candidate): 100 * exact_of(candidate)["success"] for candidate in offered}
        exact_best = max(chances, key=chances.get)
        p = chances[exact_best] / 100
        low = chances[exact_best] - 100 * 1.96 * math.sqrt(p * (1 - p) / 10000)
        pick_line = lines[next(index for index, line in enumerate(lines) if line.startswith("Best base unit: ")) + 1]
        pick = best.group(1)
        if chances[pick] == chances[exact_best]:
            self.assertEqual(pick_line, f"  the pick {pick} is the exact best: {chances[pick]:.2f}%")
        elif chances[pick] >= low:
            self.assertTrue(pick_line.startswith(f"  the pick {pick} ({chances[pick]:.2f}% exact) is tied with the "
                                                 f"exact best {exact_best}"), pick_line)
        else:
            self.assertIn("is NOT the exact best", pick_line)

        # The expected final balance of each candidate, below the goal and
        # the loss floor it is set beside: the house edge, as it is.
        header = next(index for index, line in enumerate(lines) if line.startswith("Expected final balance"))
        self.assertIn("the goal at 120 USD (+20) and the loss floor at 50 USD (-50)", lines[header])
        for line, candidate in zip(lines[header + 1:], offered):
            final = exact_of(candidate)["final_balance"]
            self.assertTrue(line.startswith(f"  {candidate}: {final:.2f} USD, {final - 100:+.2f} USD a game, "), line)
            self.assertLess(final, offline_session.INITIAL_BALANCE)
        self.assertIn("a host's own spin_wheel may differ", lines[header + 1 + len(offered)])

    def test_the_pick_is_the_exact_best_tied_with_it_or_not(self):
        import estimates_chart

        def figure(base_unit, chance):
            return estimates_chart.Figure(base_unit, chance, {"success": chance / 100, "not_computed": None})

        # 50% has a band of 49.02% to 50.98%.
        candidates = [figure(0.1, 50.0), figure(0.2, 49.5), figure(0.5, 48.0), estimates_chart.Figure(10, 0.0, None)]
        for pick, note in [(0.1, "the pick 0.1 is the exact best: 50.00%"),
                           (0.2, "the pick 0.2 (49.50% exact) is tied with the exact best 0.1 (50.00%) within the "
                                 "band"),
                           (0.5, "the pick 0.5 (48.00% exact) is NOT the exact best: 0.1 has 50.00%"),
                           (10, "the pick's exact chance is not computed")]:
            with self.subTest(pick=pick):
                self.assertTrue(estimates_chart.pick_note(candidates, pick).startswith(note),
                                estimates_chart.pick_note(candidates, pick))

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
            with self.subTest(folder="no session module"):
                out = os.path.join(scratch, "out")
                done = run_session(out, session_module_dir=partial)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(done.stdout, "")
                self.assertIn(f"{partial} holds no module exact_chance", done.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
