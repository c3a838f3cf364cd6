"""The installer's recovery: journals left beside the page, of every kind,
loads killed at any moment, and failures met on the way."""

import contextlib
import errno
import os
import random
import shutil
import signal
import subprocess
import textwrap
import unittest
import unittest.mock

from installer_fixtures import (ANCHOR, INDEX_HTML, INSERT_ONCE, JOURNAL, JOURNAL_MAGIC, VELMORA_OPTION,
                                FolderTestCase, LimitedChildTestCase, journal_of, load_in_this_process, module_folder,
                                platform_text)
from support import PYTHON, run_python

setUpModule = load_in_this_process


# The page held OLD when a load, killed, began to rewrite it into NEW; the
# load under test then inserts X after A.
OLD = b"A\nB\n"
NEW = b"A\nJ\nB\n"
RESERVED = OLD + b"\0" * (len(NEW) - len(OLD))
REPLAYED = platform_text("A\nX\nJ\nB\n")
AS_IT_WAS = platform_text("A\nX\nB\n")
JOURNAL_BYTES = journal_of(OLD, NEW)


def garbled(data, at):
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


class Leftovers(FolderTestCase):
    def place(self, kind):
        """Puts the leftover `kind` beside the page, as a killed load or another program left it."""
        journal = os.path.join(self.folder, JOURNAL)
        if kind == "link":
            with open(os.path.join(self.folder, "elsewhere"), "wb") as file:
                file.write(JOURNAL_BYTES)
            os.symlink("elsewhere", journal)
        elif kind == "empty directory":
            os.mkdir(journal)
        elif kind == "full directory":
            os.mkdir(journal)
            with open(os.path.join(journal, "inside"), "wb") as file:
                file.write(JOURNAL_BYTES)
        else:
            with open(journal, "wb") as file:
                file.write(kind)

    # (what the page holds, the leftover beside it, the page afterwards, what is left beside it)
    cases = [
        ("unchanged", OLD, JOURNAL_BYTES, REPLAYED, []),
        ("fully rewritten", NEW, JOURNAL_BYTES, REPLAYED, []),
        ("room reserved", RESERVED, JOURNAL_BYTES, REPLAYED, []),
        *[(f"torn at {k}, room reserved", NEW[:k] + RESERVED[k:], JOURNAL_BYTES, REPLAYED, []) for k in range(1, 6)],
        *[(f"torn at {k}", NEW[:k] + OLD[k:], JOURNAL_BYTES, REPLAYED, []) for k in range(1, 4)],
        ("written past the old end", NEW[:5], JOURNAL_BYTES, REPLAYED, []),
        ("changed since", b"A\nC\n", JOURNAL_BYTES, platform_text("A\nX\nC\n"), []),
        ("changed since, as long as the new text", b"A\nCCCC\n", JOURNAL_BYTES, platform_text("A\nX\nCCCC\n"), []),
        ("empty journal", OLD, b"", AS_IT_WAS, []),
        ("truncated journal", OLD, JOURNAL_BYTES[:-3], AS_IT_WAS, []),
        ("journal without its new text", OLD, JOURNAL_BYTES[:len(JOURNAL_MAGIC) + 16 + len(OLD)], AS_IT_WAS, []),
        ("padded journal", OLD, JOURNAL_BYTES + b"\0", AS_IT_WAS, []),
        ("garbled new text", OLD, garbled(JOURNAL_BYTES, len(JOURNAL_MAGIC) + 16 + len(OLD) + 2), AS_IT_WAS, []),
        ("garbled length", OLD, garbled(JOURNAL_BYTES, len(JOURNAL_MAGIC) + 1), AS_IT_WAS, []),
        ("foreign file", OLD, b"<html>not a journal</html>\n", AS_IT_WAS, []),
        ("sparse giant", OLD, b"\0" * (1 << 20), AS_IT_WAS, []),
        ("link", OLD, "link", AS_IT_WAS, ["elsewhere"]),
        ("empty directory", OLD, "empty directory", AS_IT_WAS, []),
        ("full directory", OLD, "full directory", AS_IT_WAS, [JOURNAL]),
    ]

    def test_each_leftover(self):
        # The copy path, and the rewrite in place that a second name forces.
        for second_name in (False, True):
            for name, page, leftover, after, left in self.cases:
                with self.subTest(case=name, second_name=second_name):
                    shutil.rmtree(self.folder)
                    os.mkdir(self.folder)
                    path = self.write(page)
                    if second_name:
                        os.link(path, os.path.join(self.folder, "other name"))
                    self.place(leftover)
                    # A full directory takes the journal's name: the rewrite in place goes unguarded.
                    self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
                    self.assertEqual(self.read(), after)
                    expected = ["index.html", *left] + (["other name"] if second_name else [])
                    self.assert_folder_holds(*expected)
                    if name == "link":
                        self.assertEqual(self.read("elsewhere"), JOURNAL_BYTES)

    def test_a_journal_that_cannot_be_removed_is_left_alone_and_the_line_lands(self):
        if shutil.which("chattr") is None:
            self.skipTest("chattr is needed to make a file immutable")
        path = self.write(b"A\nC\n")
        journal = os.path.join(self.folder, JOURNAL)
        self.place(JOURNAL_BYTES)
        if subprocess.run(["chattr", "+i", journal], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable files")
        self.addCleanup(subprocess.run, ["chattr", "-i", journal], check=True)
        self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
        self.assertEqual(self.read(), platform_text("A\nX\nC\n"))
        self.assertEqual(self.read(JOURNAL), JOURNAL_BYTES)


class LeftoversWithoutPermissionOverride(LimitedChildTestCase):
    """Leftovers that the load may not read or remove."""

    def test_an_unreadable_journal_is_removed_unread(self):
        path = self.write(OLD)
        journal = self.write(JOURNAL_BYTES, JOURNAL)
        os.chmod(journal, 0)
        result = self.run_child("-c", INSERT_ONCE, path)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(self.read(), AS_IT_WAS)
        self.assert_folder_holds("index.html")

    def test_a_journal_that_cannot_be_removed_is_left_as_it_is(self):
        # The page changed since: the journal is no longer its own. In a
        # folder that may not be written, no copy and no journal can guard
        # the new rewrite either: the page is rewritten in place, unguarded.
        path = self.write(b"A\nC\n")
        self.write(JOURNAL_BYTES, JOURNAL)
        os.chmod(self.folder, 0o555)
        self.addCleanup(os.chmod, self.folder, 0o755)
        result = self.run_child("-c", INSERT_ONCE, path)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(self.read(), platform_text("A\nX\nC\n"))
        self.assertEqual(self.read(JOURNAL), JOURNAL_BYTES)
        self.assert_folder_holds("index.html", JOURNAL)


# A load that kills itself at the nth call of the file functions it uses
# (argv[1]); a write cut there writes a random part of its data first. It
# prints "done" when it was not killed.
KILLED_AT = textwrap.dedent("""
    import os, random, signal, sys
    nth, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    calls = 0

    def killing(name, real):
        def call(*args):
            global calls
            calls += 1
            if calls == nth:
                if name == "write":
                    real(args[0], bytes(args[1][:rng.randrange(len(args[1]) + 1)]))
                elif rng.random() < 0.5:
                    real(*args)
                os.kill(os.getpid(), signal.SIGKILL)
            return real(*args)
        return call

    for name in ("write", "fsync", "ftruncate", "replace", "unlink", "posix_fallocate", "close", "open", "lseek"):
        if hasattr(os, name):
            setattr(os, name, killing(name, getattr(os, name)))
    import Add_strategy_Velmora
    print("done")
""")


class KilledAtAnyMoment(FolderTestCase):
    def test_one_clean_load_leaves_a_whole_page_and_nothing_beside_it(self):
        rng = random.Random(20261224)
        page = INDEX_HTML.encode()
        once = platform_text(INDEX_HTML.replace(ANCHOR + "\n", ANCHOR + "\n" + VELMORA_OPTION + "\n"))
        twice = platform_text(INDEX_HTML.replace(ANCHOR + "\n", ANCHOR + "\n" + 2 * (VELMORA_OPTION + "\n")))
        for second_name in (False, True):  # through a copy; in place
            nth = 1
            while True:
                with self.subTest(second_name=second_name, nth=nth):
                    lib = module_folder(os.path.join(self.folder, f"{second_name}-{nth}"), page)
                    if second_name:
                        os.link(os.path.join(lib, "index.html"), os.path.join(lib, "other name"))
                    before = sorted(os.listdir(lib))
                    result = subprocess.run([PYTHON, "-c", KILLED_AT, str(nth), str(rng.randrange(1 << 30))],
                                            capture_output=True, text=True, cwd=self.folder, timeout=120,
                                            env=dict(os.environ, PYTHONPATH=lib))
                    finished = result.returncode == 0
                    if not finished:
                        self.assertEqual(result.returncode, -signal.SIGKILL, result.stderr)
                    clean = run_python("import Add_strategy_Velmora", path=(lib,), cwd=self.folder)
                    self.assertEqual((clean.returncode, clean.stdout, clean.stderr), (0, "", ""))
                    with open(os.path.join(lib, "index.html"), "rb") as file:
                        self.assertIn(file.read(), (once, twice))
                    self.assertEqual(sorted(os.listdir(lib)), before)
                if finished:
                    break
                nth += 1
            self.assertGreater(nth, 5, "the load was never killed")


class FailuresOnTheWay(FolderTestCase):
    def failing(self, name, error, when):
        """Patches os.<name> to raise `error` at the calls for which when(args) holds."""
        real = getattr(os, name)

        def call(*args):
            if when(*args):
                raise error
            return real(*args)

        return unittest.mock.patch(f"os.{name}", call)

    def is_page(self, fd, *rest):
        return os.path.samestat(os.fstat(fd), os.stat(os.path.join(self.folder, "index.html")))

    def test_failures_name_the_page_and_say_what_was_done(self):
        eio = OSError(errno.EIO, os.strerror(errno.EIO))
        enospc = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        unsupported = OSError(errno.EOPNOTSUPP, os.strerror(errno.EOPNOTSUPP))
        finishes = "; the next load of the installer finishes the insertion"
        small = "A\nB\n"
        # Larger than a part of the copy, so that the old text goes back in parts.
        large = "A\n" + "B" * 200_000 + "\n"
        large_new = ("A\nX\n" + large[2:]).encode()
        torn_at, part = 150_000, 1 << 16
        # Each write into the page, in order, fails ("fail"), writes only so many bytes (a number)
        # or goes through ("write"); the last step holds for every write after it.
        first_fails, every_fails = ("fail", "write"), ("fail",)
        # (second name, patched call, error, writes into the page, whether room can be reserved,
        #  the page before, what is printed after "An error occurred: " (None: nothing, the line landed),
        #  the page afterwards, whether its journal is left)
        cases = [
            # The journal's room given back, the page takes the new text unguarded.
            (True, "write", enospc, first_fails, True, small, None, platform_text("A\nX\nB\n"), False),
            # Nothing of the page changed, so it needs no putting back.
            (True, "write", eio, every_fails, False, small, "[Errno 5] Input/output error: {path!r}", b"A\nB\n",
             False),
            # The room reserved grew the page, and the old text cannot go back.
            (True, "write", eio, every_fails, True, small,
             "[Errno 5] Input/output error" + finishes + ": {path!r}", b"A\nB\n\0\0", True),
            # The rewrite stops partway, and so does the old text's going back, from the tear towards
            # the start, after its first part: the page is still one its journal finishes (the
            # reserved room goes only once the old text is back).
            (True, "write", eio, (torn_at, "fail", "write", "fail"), True, large,
             "[Errno 5] Input/output error" + finishes + ": {path!r}",
             large_new[:torn_at // part * part] + large.encode()[torn_at // part * part:]
             + b"\0" * (len(large_new) - len(large)), True),
            (True, "fsync", eio, first_fails, True, small, "[Errno 5] Input/output error after the text was "
                                                           "inserted; it may not be on disk yet: {path!r}",
             platform_text("A\nX\nB\n"), True),
            # No copy and no journal can be written: the plain rewrite's own failure.
            (False, "write", enospc, every_fails, True, small, "[Errno 28] No space left on device: {path!r}",
             b"A\nB\n", False),
        ]
        for second_name, name, error, steps, reserves, text, printed, after, journal_left in cases:
            with self.subTest(call=name, second_name=second_name, steps=steps, reserves=reserves):
                shutil.rmtree(self.folder)
                os.mkdir(self.folder)
                path = self.write(text.encode())
                names = ["index.html"] + (["other name"] if second_name else [])
                if second_name:
                    os.link(path, os.path.join(self.folder, "other name"))
                # On the copy path every write fails; in place, those into the page that the steps say.
                into_page = []
                real_write = os.write

                def when(fd, *rest):
                    if not second_name:
                        return True
                    if not self.is_page(fd):
                        return False
                    into_page.append(fd)
                    return steps[min(len(into_page), len(steps)) - 1] == "fail"

                def short_write(fd, data):
                    step = steps[min(len(into_page), len(steps)) - 1] if into_page and self.is_page(fd) else None
                    return real_write(fd, data[:step] if isinstance(step, int) else data)

                reserve = (contextlib.nullcontext() if reserves
                           else self.failing("posix_fallocate", unsupported, lambda *args: True))
                with unittest.mock.patch("os.write", short_write), self.failing(name, error, when), reserve:
                    self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"),
                                     "" if printed is None else "An error occurred: " + printed.format(path=path) + "\n")
                self.assertEqual(self.read(), after)
                self.assert_folder_holds(*names, *([JOURNAL] if journal_left else []))
                # The next call makes its own insertion, and only that one,
                # after the one its journal finishes.
                self.assertEqual(self.call("add_code_after_line", path, "\nY\n", "A"), "")
                landed = journal_left or printed is None
                self.assertEqual(self.read(), platform_text("A\nY\n" + ("X\n" if landed else "") + text[2:]))
                self.assert_folder_holds(*names)

    def test_file_systems_without_identities(self):
        real_fstat = os.fstat

        def without_inode(fd):
            status = real_fstat(fd)
            return os.stat_result((status.st_mode, 0, *tuple(status)[2:]))

        real_stat = os.stat

        def other_inode(path, *args, **kwargs):
            status = real_stat(path, *args, **kwargs)
            return os.stat_result((status.st_mode, status.st_ino + 1, *tuple(status)[2:]))

        # (what is patched, how): fstat without inodes or refused; stat that never agrees with fstat
        patches = [("os.fstat", without_inode),
                   ("os.fstat", unittest.mock.Mock(side_effect=OSError(errno.EINVAL, "Invalid argument"))),
                   ("os.stat", other_inode)]
        for second_name in (False, True):
            for patched, replacement in patches:
                with self.subTest(patched=patched, replacement=replacement, second_name=second_name):
                    shutil.rmtree(self.folder)
                    os.mkdir(self.folder)
                    path = self.write(b"A\nB\n")
                    if second_name:
                        os.link(path, os.path.join(self.folder, "other name"))
                    with unittest.mock.patch(patched, replacement):
                        self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
                    self.assertEqual(self.read(), platform_text("A\nX\nB\n"))
                    self.assert_folder_holds("index.html", *(["other name"] if second_name else []))

    def test_a_page_replaced_while_the_copy_is_written_is_not_overwritten(self):
        path = self.write(b"A\nB\n")
        self.write(b"C\nA\nD\n", "replacement")
        real_fsync = os.fsync
        turns = []

        def replacing(fd):
            # The copy's sync: another program puts its own file in place.
            if not turns:
                turns.append(fd)
                os.replace(os.path.join(self.folder, "replacement"), path)
            return real_fsync(fd)

        with unittest.mock.patch("os.fsync", replacing):
            self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
        self.assertEqual(self.read(), platform_text("C\nA\nX\nD\n"))
        self.assert_folder_holds("index.html")


if __name__ == "__main__":
    unittest.main()
