"""The installer on the emulated Windows runtime: no fcntl, no owners or
extended attributes, so every load rewrites index.html in place under an
msvcrt lock, which Windows enforces on every other handle's reads and
writes; files open elsewhere cannot be removed or replaced; text goes out
with CR LF.

Each load runs in an emulated child. A stepped load stops before each of its
file operations in the page's folder and waits for the test's word, so that
the test acts (reads the page, holds a file open, kills the load) at a known
point of the load rather than after a guessed time.
"""

import ast
import locale
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import unittest

import emulated_windows
import test_installer_operations as operations
from installer_fixtures import ANCHOR, INDEX_HTML, VELMORA_OPTION, file_identity
from support import MODULE_DIR, PYTHON, start_together

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = (HERE, MODULE_DIR)

# Another program's edit of the page: a text no load ever wrote.
EDITED = INDEX_HTML.replace("Tessaly", "Quellin")
JOURNAL = ".index.html.journal"


def windows_text(text):
    return text.replace("\n", "\r\n").encode(locale.getpreferredencoding(False))


def torn_between(content, old, new):
    """Whether content is the new text up to some byte and the old from there."""
    return any(content == new[:cut] + old[cut:] for cut in range(len(new) + 1))


def page_state(content, most=5):
    """("whole", n) for the page with n Velmora lines, ("torn", n) for one that
    a rewrite from n - 1 lines to n left part-way; (None, None) for anything else."""
    texts = [INDEX_HTML.encode()] + [registered(INDEX_HTML, lines) for lines in range(1, most + 1)]
    if content in texts:
        return "whole", texts.index(content)
    for lines in range(1, most + 1):
        if torn_between(content, texts[lines - 1], texts[lines]):
            return "torn", lines
    return None, None


def registered(text, lines=1):
    """The page as loads leave it: `lines` Velmora option lines after the anchor, CR LF line ends."""
    return windows_text(text.replace(ANCHOR + "\n", ANCHOR + "\n" + lines * (VELMORA_OPTION + "\n")))


# Loads the installer over the bundle folder argv[1] (the frozen host's unpack folder).
LOAD = emulated_windows.PREAMBLE + "import sys\nsys._MEIPASS = sys.argv[1]\nimport Add_strategy_Velmora\n"

# A load that reports each file operation in its bundle folder on the
# descriptor argv[2], before it makes it (and, for a lock taken, after), and
# waits for a word on the descriptor argv[3]: "go" makes it, "die" kills the
# load first, "half" writes half the data, then kills it, "short" writes half
# the data and returns (as a write may).
STEPPED_LOAD = emulated_windows.PREAMBLE + textwrap.dedent("""
    import msvcrt, os, signal, sys
    folder, report, control = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    words = os.fdopen(control, "r")
    emulated_write = os.write

    def named(path):
        path = os.path.abspath(os.fsdecode(path))
        if path == folder:
            return "."
        return os.path.basename(path) if os.path.dirname(path) == folder else None

    def step(name, args):
        if name in ("open", "replace", "rename", "unlink", "remove"):
            places = [named(arg) for arg in args[:2] if isinstance(arg, (str, bytes, os.PathLike))]
        else:
            try:
                places = [named(os.readlink(f"/proc/self/fd/{args[0]}"))]
            except OSError:
                places = []
        if not any(places):
            return "go"
        emulated_write(report, (" ".join([name] + [place for place in places if place]) + "\\n").encode())
        word = words.readline().strip()
        if word == "die":
            os.kill(os.getpid(), signal.SIGKILL)
        return word

    def watched(name, function):
        def call(*args, **kwargs):
            word = step(name, args)
            if word == "half" and name == "write":
                data = bytes(args[1])
                function(args[0], data[:len(data) // 2])
                os.kill(os.getpid(), signal.SIGKILL)
            if word == "short" and name == "write":
                return function(args[0], bytes(args[1])[:len(args[1]) // 2])
            result = function(*args, **kwargs)
            if name == "locking" and args[1] != msvcrt.LK_UNLCK:
                step("locked", args)
            return result
        return call

    for name in ("open", "close", "write", "ftruncate", "fsync", "replace", "rename", "unlink", "remove"):
        setattr(os, name, watched(name, getattr(os, name)))
    msvcrt.locking = watched("locking", msvcrt.locking)
    sys._MEIPASS = folder
    import Add_strategy_Velmora
""")


class SteppedLoad:
    def __init__(self, environment, bundle):
        report_read, report_write = os.pipe()
        control_read, control_write = os.pipe()
        self.process = subprocess.Popen([PYTHON, "-c", STEPPED_LOAD, bundle, str(report_write), str(control_read)],
                                        pass_fds=(report_write, control_read), env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        os.close(report_write)
        os.close(control_read)
        self.reports = os.fdopen(report_read, "r")
        self.control = os.fdopen(control_write, "w")
        self.steps = []

    def next_step(self):
        """The operation the load waits to make, or None once it has ended."""
        line = self.reports.readline()
        if not line:
            return None
        self.steps.append(line.strip())
        return self.steps[-1]

    def answer(self, word="go"):
        self.control.write(word + "\n")
        self.control.flush()

    def run_to_end(self):
        while self.next_step() is not None:
            self.answer()
        return self.finish()

    def finish(self):
        out, err = self.process.communicate(timeout=120)
        self.close()
        return self.process.returncode, out, err

    def close(self):
        """Ends the load where it stands, if it has not ended, and lets its pipes go."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate(timeout=120)
        for stream in (self.reports, self.control, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass


class WindowsTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="installer-on-windows-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.state = os.path.join(self.folder, "state")
        self.bundle = os.path.join(self.folder, "bundle")
        os.mkdir(self.state)
        os.mkdir(self.bundle)
        self.index_html = os.path.join(self.bundle, "index.html")
        self.journal = os.path.join(self.bundle, JOURNAL)
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(PATH),
                                **{emulated_windows.STATE_VARIABLE: self.state})

    def write_page(self, content):
        with open(self.index_html, "wb") as file:
            file.write(content)

    def write_file(self, path, content):
        with open(path, "wb") as file:
            file.write(content)

    def page(self):
        with open(self.index_html, "rb") as file:
            return file.read()

    def load(self):
        result = subprocess.run([PYTHON, "-c", LOAD, self.bundle], capture_output=True, text=True,
                                env=self.environment, timeout=120)
        return result.returncode, result.stdout, result.stderr

    def stepped_load(self):
        load = SteppedLoad(self.environment, self.bundle)
        self.addCleanup(load.close)
        return load

    def agent(self):
        agent = emulated_windows.Agent(self.state, PATH, PYTHON)
        self.addCleanup(agent.close)
        return agent

    def assert_bundle_holds(self, *names):
        self.assertEqual(sorted(os.listdir(self.bundle)), sorted(names))


class Insertions(WindowsTestCase):
    def test_the_insertion_table(self):
        installer = self.agent()
        empty = os.path.join(self.folder, "empty")
        os.mkdir(empty)
        answer = installer.run(f"import contextlib, io, sys\nsys._MEIPASS = {empty!r}\n"
                               "with contextlib.redirect_stdout(io.StringIO()):\n"
                               "    import Add_strategy_Velmora as installer")
        self.assertEqual(answer[0], "ok", answer)
        for number, (operation, content, code_to_add, target_line, expected) in enumerate(
                operations.InsertionTable.cases):
            with self.subTest(number=number, operation=operation, content=content, anchor=target_line):
                self.write_page(content)
                before = file_identity(self.index_html)
                answer = installer.run(
                    "out = io.StringIO()\nwith contextlib.redirect_stdout(out):\n"
                    f"    installer.{operation}({self.index_html!r}, {code_to_add!r}, {target_line!r})\n"
                    "result = out.getvalue()")
                self.assertEqual(answer[0], "ok", answer)
                if expected is None:
                    self.assertEqual(answer[1], repr(f"Target line '{target_line}' not found in file. "
                                                     "Code not added.\n"))
                    self.assertEqual(self.page(), content)
                    self.assertEqual(file_identity(self.index_html), before)
                else:
                    self.assertEqual(answer[1], repr(""))
                    self.assertEqual(self.page(), windows_text(expected))
                self.assert_bundle_holds("index.html")

    def test_loads_at_the_same_time_each_add_their_line(self):
        self.write_page(INDEX_HTML.encode())
        code = LOAD.replace("import Add_strategy_Velmora\n",
                            "import os\nos.write(int(sys.argv[2]), b'r')\nos.read(int(sys.argv[3]), 1)\n"
                            "import Add_strategy_Velmora\n")
        loads = start_together([[PYTHON, "-c", code, self.bundle]] * 8, env=self.environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for load in loads:
            out, err = load.communicate(timeout=120)
            self.assertEqual((load.returncode, out, err), (0, "", ""))
        self.assertEqual(self.page(), registered(INDEX_HTML, 8))
        self.assert_bundle_holds("index.html")


class Readers(WindowsTestCase):
    def test_a_reader_reads_the_page_at_every_step_of_a_load(self):
        # The host's web view reads the page while a load rewrites it: every
        # read succeeds, and gives the old text, the new, or, while the new
        # text is being written over the old, the one up to some byte and
        # the other from there.
        self.write_page(INDEX_HTML.encode())
        old, new = INDEX_HTML.encode(), registered(INDEX_HTML)
        reader = self.agent()
        # One handle kept open from before the load, and one opened afresh at each step.
        self.assertEqual(reader.run(f"kept = open({self.index_html!r}, 'rb')")[0], "ok")
        load = self.stepped_load()
        while (step := load.next_step()) is not None:
            for how in ("kept.seek(0)\nresult = kept.read()", f"result = open({self.index_html!r}, 'rb').read()"):
                with self.subTest(step=step, how=how):
                    answer = reader.run(how)
                    self.assertEqual(answer[0], "ok", answer)
                    self.assertTrue(torn_between(ast.literal_eval(answer[1]), old, new), answer[1])
            load.answer()
        self.assertEqual(load.finish(), (0, "", ""))
        self.assertTrue(any(step.startswith("write index.html") for step in load.steps), load.steps)
        self.assertEqual(self.page(), new)
        self.assert_bundle_holds("index.html")


class HeldLock(WindowsTestCase):
    def test_a_load_beside_a_held_lock_writes_nothing(self):
        self.write_page(INDEX_HTML.encode())
        holder = self.stepped_load()
        while (step := holder.next_step()) is not None and not step.startswith("locked"):
            holder.answer()
        self.assertIsNotNone(step, f"the load took no lock: {holder.steps}")
        # The holder stops with the lock held; another load waits out its
        # bound, then writes nothing and says why, naming index.html.
        returncode, out, err = self.load()
        self.assertEqual((returncode, err), (0, ""))
        self.assertEqual(out, f"An error occurred: {self.index_html!r} is locked by another load that is editing it; "
                              "nothing was written\n")
        self.assertEqual(self.page(), INDEX_HTML.encode())
        holder.answer()
        self.assertEqual(holder.run_to_end(), (0, "", ""))
        self.assertEqual(self.page(), registered(INDEX_HTML))
        self.assert_bundle_holds("index.html")


class KilledLoads(WindowsTestCase):
    def kill_at_step(self, number):
        """Runs a load to its step `number` (from 0) and kills it there,
        halfway through a write; the step, or None when the load ended first."""
        load = self.stepped_load()
        for _ in range(number):
            if load.next_step() is None:
                break
            load.answer()
        step = load.next_step()
        if step is None:
            self.assertEqual(load.finish(), (0, "", ""))
            return None
        load.answer("half" if step.startswith("write") else "die")
        self.assertEqual(load.finish()[0], -signal.SIGKILL)
        return step

    def assert_made_good(self):
        """After a kill: a page that is not whole has its journal beside it;
        then one whole load leaves the page with its own line added to what
        the killed load left, that load's line too when its journal is
        there, and nothing else beside it."""
        state = page_state(self.page())
        self.assertIsNotNone(state[0], f"a page that no rewrite leaves: {self.page()!r}")
        journal = os.path.exists(self.journal)
        self.assertTrue(state[0] == "whole" or journal, f"a damaged page and no journal: {self.page()!r}")
        self.assertEqual(self.load(), (0, "", ""))
        kind, lines = state
        if kind == "torn":
            expected = [lines + 1]
        else:
            expected = [lines + 1, lines + 2] if journal else [lines + 1]
        self.assertIn(self.page(), [registered(INDEX_HTML, count) for count in expected])
        self.assert_bundle_holds("index.html")

    def test_a_load_killed_at_any_step_is_made_good_by_the_next(self):
        killed_at = []
        for number in range(1000):
            self.write_page(INDEX_HTML.encode())
            step = self.kill_at_step(number)
            if step is None:
                break
            killed_at.append(step)
            with self.subTest(killed_at=step, number=number):
                self.assert_made_good()
        else:
            self.fail("the load never ended")
        self.assertIn("write index.html", killed_at)

    def test_a_load_that_finishes_a_rewrite_cut_short_is_killed_at_any_step(self):
        # The page torn by a load killed halfway through its rewrite, and its
        # journal: the load that finishes that rewrite is itself killed at
        # each of its steps in turn, then a last load runs whole.
        self.write_page(INDEX_HTML.encode())
        number = 0
        while self.kill_at_step(number) != "write index.html":
            number += 1
            self.write_page(INDEX_HTML.encode())
            for name in os.listdir(self.bundle):
                if name != "index.html":
                    os.remove(os.path.join(self.bundle, name))
        torn = {name: open(os.path.join(self.bundle, name), "rb").read() for name in os.listdir(self.bundle)}
        self.assertNotIn(torn["index.html"], (INDEX_HTML.encode(), registered(INDEX_HTML)))
        for number in range(1000):
            for name in os.listdir(self.bundle):
                os.remove(os.path.join(self.bundle, name))
            for name, content in torn.items():
                with open(os.path.join(self.bundle, name), "wb") as file:
                    file.write(content)
            step = self.kill_at_step(number)
            if step is None:
                self.assertEqual(self.page(), registered(INDEX_HTML, 2))
                break
            with self.subTest(killed_at=step, number=number):
                self.assert_made_good()
        else:
            self.fail("the load never ended")


class RefusedRewrites(WindowsTestCase):
    def test_a_rewrite_that_another_program_s_lock_refuses_never_lands_later(self):
        # Another program locks bytes of the page before one of the load's
        # writes of its rewrite. Before the first: its first byte, which
        # would stop the old text going back too, or one past the old end
        # that only the new text reaches; nothing of the page changed, so
        # the load says that an error occurred and its line never appears.
        # After a first write that wrote half the new text: a byte of the
        # other half and the first byte, so that the page is left torn and
        # cannot be put back; the journal stays, the load says that the next
        # one finishes the insertion, and the next one does.
        old, new = INDEX_HTML.encode(), registered(INDEX_HTML)
        # (how the first write into the page goes, the bytes locked before the write into the page
        #  that they stop, what is printed after the error's text, whether the page is left torn)
        cases = [
            ("go", [0], "", False),
            ("go", [len(old) + 10], "", False),
            ("short", [len(new) - 1, 0], "; the next load of the installer finishes the insertion", True),
        ]
        for first_write, bytes_locked, said, torn in cases:
            with self.subTest(first_write=first_write, locked=bytes_locked):
                self.write_page(old)
                other = self.agent()
                load = self.stepped_load()
                writes = 0
                while (step := load.next_step()) is not None:
                    if step == "write index.html":
                        writes += 1
                        if writes == 1 and first_write != "go":
                            load.answer(first_write)
                            continue
                        if writes == (2 if first_write == "short" else 1):
                            locks = "".join(f"os.lseek(fd, {byte}, 0)\nmsvcrt.locking(fd, msvcrt.LK_NBLCK, 1)\n"
                                            for byte in bytes_locked)
                            answer = other.run(f"fd = os.open({self.index_html!r}, os.O_RDWR)\n" + locks)
                            self.assertEqual(answer[0], "ok", answer)
                    load.answer()
                self.assertGreater(writes, 0, load.steps)
                returncode, out, err = load.finish()
                self.assertEqual((returncode, err), (0, ""))
                self.assertEqual(out, f"An error occurred: [Errno 13] Permission denied{said}: {self.index_html!r}\n")
                if torn:
                    self.assertNotIn(self.page(), (old, new))
                    self.assertTrue(torn_between(self.page(), old, new), self.page())
                    self.assert_bundle_holds("index.html", JOURNAL)
                else:
                    self.assertEqual(self.page(), old)
                    self.assert_bundle_holds("index.html")
                other.close()
                self.assertEqual(self.load(), (0, "", ""))
                self.assertEqual(self.page(), registered(INDEX_HTML, 2 if torn else 1),
                                 "a line that the load said it failed to add appeared, or one it said the next "
                                 "load adds did not")
                self.assert_bundle_holds("index.html")


class Journals(WindowsTestCase):
    def test_a_journal_held_open_at_its_removal_is_never_replayed(self):
        # Something (a virus scanner, an indexer) opens the journal as the
        # load is about to remove it; later another program edits the page.
        self.write_page(INDEX_HTML.encode())
        scanner = self.agent()
        load = self.stepped_load()
        held = False
        while (step := load.next_step()) is not None:
            if step in (f"unlink {JOURNAL}", f"remove {JOURNAL}") and not held:
                self.assertEqual(scanner.run(f"journal = open({self.journal!r}, 'rb')")[0], "ok")
                held = True
            load.answer()
        self.assertTrue(held, load.steps)
        self.assertEqual(load.finish(), (0, "", ""))
        self.assertEqual(self.page(), registered(INDEX_HTML))
        self.write_page(EDITED.encode())
        scanner.run("journal.close()")
        self.assertEqual(self.load(), (0, "", ""))
        self.assertEqual(self.page(), registered(EDITED))
        self.assert_bundle_holds("index.html")

    def test_leftovers_held_open_elsewhere(self):
        # What a killed load left, held open by another program through a
        # whole load. A copy: the load adds its line and leaves the copy. The
        # journal of a page torn halfway: the load repairs the page from it,
        # cannot put its own journal there, and adds its line unguarded.
        # Once the leftover is let go, the next load removes it and adds its
        # line.
        def copy():
            path = os.path.join(self.bundle, ".index.html.0123456789abcdef.tmp")
            self.write_file(path, b"a copy")
            return path

        def torn_page_journal():
            load = self.stepped_load()
            while (step := load.next_step()) is not None and step != "write index.html":
                load.answer()
            load.answer("half")
            load.finish()
            self.assertEqual(page_state(self.page()), ("torn", 1))
            return self.journal

        for make, lines in ((copy, 1), (torn_page_journal, 2)):
            with self.subTest(leftover=make.__name__):
                shutil.rmtree(self.bundle)
                os.mkdir(self.bundle)
                self.write_page(INDEX_HTML.encode())
                leftover = make()
                holder = self.agent()
                self.assertEqual(holder.run(f"held = open({leftover!r}, 'rb')")[0], "ok")
                self.assertEqual(self.load(), (0, "", ""))
                self.assertEqual(self.page(), registered(INDEX_HTML, lines))
                self.assert_bundle_holds("index.html", os.path.basename(leftover))
                holder.run("held.close()")
                self.assertEqual(self.load(), (0, "", ""))
                self.assertEqual(self.page(), registered(INDEX_HTML, lines + 1))
                self.assert_bundle_holds("index.html")

    def test_foreign_leftovers_in_the_journal_s_place(self):
        # What lies where the journal goes: each is removed, or, a folder
        # that holds a file, left where it is, and the line lands unguarded.
        def other_file():
            with open(os.path.join(self.bundle, "other.html"), "wb") as file:
                file.write(b"other")
            return "other.html"

        cases = [
            ("a folder", lambda: os.mkdir(self.journal)),
            ("garbage", lambda: self.write_file(self.journal, b"garbage\n" * 10)),
            ("an empty file", lambda: self.write_file(self.journal, b"")),
            ("a link to another file", lambda: os.symlink(other_file(), self.journal)),
            ("a link to nothing", lambda: os.symlink("nowhere", self.journal)),
            ("a folder that holds a file",
             lambda: (os.mkdir(self.journal), self.write_file(os.path.join(self.journal, "file"), b""))),
        ]
        for name, make in cases:
            with self.subTest(leftover=name):
                shutil.rmtree(self.bundle)
                os.mkdir(self.bundle)
                self.write_page(INDEX_HTML.encode())
                make()
                returncode, out, err = self.load()
                self.assertEqual((returncode, err), (0, ""))
                self.assertEqual(out, "")
                self.assertEqual(self.page(), registered(INDEX_HTML))
                kept = [name for name in ("other.html", JOURNAL) if os.path.lexists(os.path.join(self.bundle, name))]
                self.assertEqual(JOURNAL in kept, name == "a folder that holds a file")
                self.assert_bundle_holds("index.html", *kept)
                if "other.html" in kept:
                    with open(os.path.join(self.bundle, "other.html"), "rb") as file:
                        self.assertEqual(file.read(), b"other")

    def test_a_journal_that_cannot_be_removed_never_reverts_the_page(self):
        # A load killed once its journal is in place, then another program's
        # edit of the page: that journal no longer belongs to the page, and
        # it cannot be removed (the read-only attribute, or open elsewhere).
        def read_only():
            os.chmod(self.journal, 0o444)
            return lambda: os.chmod(self.journal, 0o644)

        def open_elsewhere():
            holder = self.agent()
            self.assertEqual(holder.run(f"journal = open({self.journal!r}, 'rb')")[0], "ok")
            return lambda: holder.run("journal.close()")

        for hindrance in (read_only, open_elsewhere):
            with self.subTest(hindrance=hindrance.__name__):
                for name in os.listdir(self.bundle):
                    os.chmod(os.path.join(self.bundle, name), 0o644)
                    os.remove(os.path.join(self.bundle, name))
                self.write_page(INDEX_HTML.encode())
                load = self.stepped_load()
                while (step := load.next_step()) is not None and step != "write index.html":
                    load.answer()
                self.assertIsNotNone(step, load.steps)
                load.answer("die")
                load.finish()
                self.assertTrue(os.path.exists(self.journal), load.steps)
                self.write_page(EDITED.encode())
                release = hindrance()
                returncode, out, err = self.load()
                self.assertEqual((returncode, err), (0, ""))
                # Either the line is added to the edited page, or nothing is
                # written and one error line names index.html.
                if out:
                    self.assertEqual(len(out.splitlines()), 1, out)
                    self.assertTrue(out.startswith("An error occurred: ") and repr(self.index_html) in out, out)
                    self.assertEqual(self.page(), EDITED.encode())
                else:
                    self.assertEqual(self.page(), registered(EDITED))
                lines = 0 if out else 1
                release()
                self.assertEqual(self.load(), (0, "", ""))
                self.assertEqual(self.page(), registered(EDITED, lines + 1))
                self.assert_bundle_holds("index.html")


if __name__ == "__main__":
    unittest.main()
