"""The documents' recipes for trying the modules by hand, run as written: the
one-line commands of the README and the live play at virtual speed of the
maintainers' guide; and every link between the documents leads somewhere.

They run in a scratch folder laid out as a clone after the main job: its
build/default is this build, its session/ the project's, so nothing is
written into the source tree.
"""

import datetime
import json
import os
import re
import subprocess
import tempfile
import textwrap
import time
import unittest

SOURCE_DIR = os.environ["VELMORA_SOURCE_DIR"]
BUILD_DIR = os.environ["VELMORA_BUILD_DIR"]


def document(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as document_file:
        return document_file.read()


README = document("README.md")
GUIDE = document("HACKING.md")


def one_line_commands():
    return [line.strip() for line in README.splitlines() if line.strip().startswith("build/default/velmora-python ")]


def live_play_recipe():
    """The shell text of the live play at virtual speed, and what the guide says it prints."""
    lines = GUIDE.splitlines()
    start = next(number for number, line in enumerate(lines) if line.strip().startswith("mkdir -p build/my-play"))
    end = next(number for number in range(start, len(lines)) if lines[number].strip() == "EOF")
    printed = re.search(r"It prints `([^`]*)`", GUIDE[GUIDE.index(lines[end]):]).group(1)
    return textwrap.dedent("\n".join(lines[start:end + 1])) + "\n", printed


def heading_anchors(text):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.+)$", text, re.MULTILINE)}


class Links(unittest.TestCase):
    def test_every_relative_link_of_the_documents_names_a_file_and_a_heading_that_exist(self):
        for name in ("README.md", "HACKING.md", "CHANGELOG.md", "docs/host-contract.md", "docs/behaviour.md"):
            text = document(name)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                with self.subTest(document=name, link=target):
                    path, _, anchor = target.partition("#")
                    linked = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
                    self.assertTrue(os.path.exists(os.path.join(SOURCE_DIR, linked)), linked)
                    if anchor:
                        self.assertIn(anchor, heading_anchors(document(linked)))


@unittest.skipUnless(os.name == "posix", "the recipes are written for a POSIX shell")
class Recipes(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.clone = scratch.name
        os.makedirs(os.path.join(self.clone, "build"))
        os.symlink(BUILD_DIR, os.path.join(self.clone, "build", "default"))
        os.symlink(os.path.join(SOURCE_DIR, "session"), os.path.join(self.clone, "session"))

    def shell(self, text):
        environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
        done = subprocess.run(["sh", "-c", text], cwd=self.clone, env=environment, capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(done.returncode, 0, f"{text}\n{done.stdout}\n{done.stderr}")
        return done.stdout

    def test_the_one_line_commands_run(self):
        commands = one_line_commands()
        self.assertGreaterEqual(len(commands), 4)
        for command in commands:
            with self.subTest(command=command):
                command = command.replace("/tmp/velmora-session", os.path.join(self.clone, "session-output"))
                self.assertNotEqual(self.shell(command).strip(), "")

    def test_the_simulator_and_the_signature_answer_as_shown(self):
        outputs = {command: self.shell(command).strip() for command in one_line_commands() if " -c " in command}
        answers = [output for command, output in outputs.items() if "Velmora_Simulator(" in command]
        self.assertEqual(len(answers), 1)
        self.assertIn(answers[0], ("yes", "no"))
        signatures = [output for command, output in outputs.items() if "inspect.signature" in command]
        self.assertEqual(signatures, ["(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, "
                                      "to_addr, version, liveStats)"])

    def test_the_live_play_at_virtual_speed_prints_what_the_readme_says_and_writes_its_files(self):
        recipe, printed = live_play_recipe()
        started = time.time()
        self.assertEqual(self.shell(recipe).strip(), printed)
        ended = time.time()
        played = os.path.join(self.clone, "build", "my-play")
        self.assertEqual(sorted(os.listdir(played)),
                         ["clicks.json", "live_stats.svg", "save_balance_1.json", "save_balance_2.json",
                          "save_data.json", "send_email.eml"])
        with open(os.path.join(played, "save_data.json")) as file:
            dated = json.load(file)["date"]
        # The record is dated when the play ends on its virtual clock, which starts at the real time and
        # runs on by the play's virtual seconds: late in the evening, that is tomorrow.
        virtual_seconds = float(re.search(r"after (\d+) virtual seconds", printed).group(1))
        # The printed seconds are rounded: a second either side.
        self.assertIn(dated, {datetime.date.fromtimestamp(moment + virtual_seconds).strftime("%d/%m/%Y")
                              for moment in (started - 1, ended + 1)})


if __name__ == "__main__":
    unittest.main()
