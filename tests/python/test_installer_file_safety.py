"""The installer's file safety: the page replaced whole or rewritten in place
keeping what identifies it, the lock between loads, a path that changes during
a load, and loads killed part-way."""

import errno
import importlib.util
import io
import os
import re
import shutil
import signal
import stat
import subprocess
import textwrap
import threading
import unittest
import unittest.mock

from installer_fixtures import (ANCHOR, INDEX_HTML, INDEX_HTML_REGISTERED, INSERT_ONCE, MODULE_FILE_NAME,
                                VELMORA_OPTION, FolderTestCase, LimitedChildTestCase, load_in_this_process,
                                module_folder, platform_text)
from support import PYTHON, captured_stdout, run_python

setUpModule = load_in_this_process


class SafeRewrite(FolderTestCase):
    def test_permission_bits_are_kept(self):
        path = self.write(b"A\nB\n")
        os.chmod(path, 0o640)
        self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(self.read(), platform_text("A\nX\nB\n"))
        self.assert_folder_holds("index.html")

    def test_file_is_replaced_whole(self):
        path = self.write(b"A\nB\n")
        with open(path, "rb") as reader:
            self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
            # Whoever had the file open still reads the old content whole.
            self.assertEqual(reader.read(), b"A\nB\n")
        self.assertEqual(self.read(), platform_text("A\nX\nB\n"))

    @unittest.skipIf(importlib.util.find_spec("fcntl") is None, "files are locked through fcntl on POSIX only")
    def test_a_file_system_without_locks_still_gets_the_insertion(self):
        path = self.write(b"A\nB\n")
        refusal = OSError(errno.ENOLCK, "No locks available")
        with unittest.mock.patch("fcntl.flock", side_effect=refusal) as flock:
            self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
        self.assertEqual(flock.call_count, 1)
        self.assertEqual(self.read(), platform_text("A\nX\nB\n"))
        self.assert_folder_holds("index.html")

    def test_link_stays_a_link(self):
        real = self.write(b"A\nB\n", "real.html")
        link = os.path.join(self.folder, "index.html")
        os.symlink("real.html", link)
        self.assertEqual(self.call("add_code_after_line", link, "\nX\n", "A"), "")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read("real.html"), platform_text("A\nX\nB\n"))
        self.assert_folder_holds("index.html", "real.html")
        self.assertEqual(os.path.realpath(link), os.path.realpath(real))

def xattrs(path):
    """The extended attributes of the file at path (access lists included), by name."""
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


# A file name that leaves no room for a copy's longer name beside it.
LONG_NAME = 250

# Users and groups that exist only as numbers; the files of "another user".
OTHER_USER, STICKY_OWNER, ACL_USER = 4242, 4243, 4244


class KeptIdentity(LimitedChildTestCase):
    """Where a rewrite through a copy would change which file the user has, or
    no copy can be had, the file is rewritten in place: the text is the one a
    rewrite in place gives, and the file keeps its inode or links, owner,
    mode and attributes.

    The insertion runs in a child that file permissions stop.
    """

    def make_file(self, folder, name="index.html", content=b"A\nB\n"):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(content)
        os.chmod(path, 0o644)
        return path

    # Each scenario makes its file and gives back its path; None where it
    # cannot be made here.
    def read_only_directory(self, folder):
        path = self.make_file(folder)
        os.chmod(os.path.dirname(path), 0o555)
        self.addCleanup(os.chmod, os.path.dirname(path), 0o755)
        return path

    def sticky_directory(self, folder):
        if os.geteuid() != 0:
            return None
        path = self.make_file(folder)
        os.chown(os.path.dirname(path), STICKY_OWNER, 0)
        os.chmod(os.path.dirname(path), 0o1777)
        os.chown(path, OTHER_USER, OTHER_USER)
        os.chmod(path, 0o666)
        return path

    def hard_link(self, folder):
        path = self.make_file(folder)
        os.link(path, os.path.join(folder, "other name.html"))
        return path

    def writable_through_its_group(self, folder):
        if os.geteuid() != 0:
            return None
        path = self.make_file(folder)
        os.chown(path, OTHER_USER, os.getegid())
        os.chmod(path, 0o664)
        return path

    def extended_attribute(self, folder):
        path = self.make_file(folder)
        try:
            os.setxattr(path, "user.velmora", b"kept")
        except OSError:
            return None
        return path

    def access_list(self, folder):
        if shutil.which("setfacl") is None:
            return None
        path = self.make_file(folder)
        subprocess.run(["setfacl", "-m", f"u:{ACL_USER}:rw", path], check=True)
        return path

    def inherited_access_list(self, folder):
        # A directory whose default list would give a new copy an access
        # list that the file itself does not have.
        if shutil.which("setfacl") is None:
            return None
        path = self.make_file(folder)
        subprocess.run(["setfacl", "-d", "-m", f"u:{ACL_USER}:rw", folder], check=True)
        return path

    def bind_mounted(self, folder):
        # index.html is another file mounted onto it: no rename may replace it.
        if os.geteuid() != 0 or shutil.which("mount") is None:
            return None
        source = self.make_file(os.path.join(self.folder, "mounted source"))
        path = self.make_file(folder, content=b"")
        if subprocess.run(["mount", "--bind", source, path], capture_output=True).returncode != 0:
            return None
        self.addCleanup(subprocess.run, ["umount", path], check=True)
        return path

    def fifo_with_a_reader(self, folder):
        os.makedirs(folder)
        path = os.path.join(folder, "index.html")
        os.mkfifo(path, 0o666)
        return path

    def long_name(self, folder):
        return self.make_file(folder, "n" * LONG_NAME)

    # (scenario, whether the inode must stay the same)
    scenarios = [
        ("sticky_directory", True),
        ("hard_link", True),
        ("writable_through_its_group", True),
        ("extended_attribute", False),
        ("access_list", False),
        ("inherited_access_list", False),
        ("bind_mounted", True),
        ("fifo_with_a_reader", True),
        # No copy and no journal can be had beside these: rewritten in place, unguarded.
        ("read_only_directory", True),
        ("long_name", True),
    ]

    def test_each_rewrite_keeps_the_file(self):
        expected = platform_text("A\nX\nB\n")
        for name, same_inode in self.scenarios:
            with self.subTest(scenario=name):
                folder = os.path.join(self.folder, name)
                path = getattr(self, name)(folder)
                if path is None:
                    self.skipTest(f"{name} cannot be set up here")
                listing = sorted(os.listdir(folder))
                before = os.stat(path)
                attributes = xattrs(path) if not stat.S_ISFIFO(before.st_mode) else {}
                received = []
                if stat.S_ISFIFO(before.st_mode):
                    # The other end hands over the text and takes what comes back.
                    def other_end():
                        with open(path, "wb") as writer:
                            writer.write(b"A\nB\n")
                        with open(path, "rb") as reader:
                            received.append(reader.read())
                    thread = threading.Thread(target=other_end, daemon=True)
                    thread.start()
                result = self.run_child("-c", INSERT_ONCE, path)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                after = os.stat(path)
                if stat.S_ISFIFO(before.st_mode):
                    thread.join(60)
                    self.assertEqual(received, [expected])
                    self.assertTrue(stat.S_ISFIFO(after.st_mode))
                else:
                    with open(path, "rb") as file:
                        self.assertEqual(file.read(), expected)
                    self.assertEqual(xattrs(path), attributes)
                self.assertEqual((after.st_uid, after.st_gid, after.st_mode, after.st_nlink),
                                 (before.st_uid, before.st_gid, before.st_mode, before.st_nlink))
                if same_inode:
                    self.assertEqual(after.st_ino, before.st_ino)
                if name == "bind_mounted":
                    with open(os.path.join(self.folder, "mounted source", "index.html"), "rb") as file:
                        self.assertEqual(file.read(), expected)
                if name == "hard_link":
                    with open(os.path.join(folder, "other name.html"), "rb") as file:
                        self.assertEqual(file.read(), expected)
                self.assertEqual(sorted(os.listdir(folder)), listing, "a copy was left behind")

    def test_a_read_only_file_is_refused_as_a_rewrite_in_place_would_be(self):
        path = self.make_file(os.path.join(self.folder, "read-only file"))
        os.chmod(path, 0o444)
        result = self.run_child("-c", INSERT_ONCE, path)
        self.assertEqual(result.stdout, f"An error occurred: [Errno 13] Permission denied: {path!r}\n")
        with open(path, "rb") as file:
            self.assertEqual(file.read(), b"A\nB\n")


TRY_LOCK = textwrap.dedent("""
    import fcntl, sys
    with open(sys.argv[1], "rb") as file:
        try:
            fcntl.flock(file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print("held")
        else:
            print("free")
""")

# Holds the lock of the file at argv[1] until its standard input ends.
HOLD_LOCK = textwrap.dedent("""
    import fcntl, sys
    with open(sys.argv[1], "rb") as file:
        fcntl.flock(file.fileno(), fcntl.LOCK_EX)
        print("held", flush=True)
        sys.stdin.read()
""")


@unittest.skipIf(importlib.util.find_spec("fcntl") is None, "files are locked through fcntl on POSIX only")
class Locking(FolderTestCase):
    def lock_state(self, path):
        result = subprocess.run([PYTHON, "-c", TRY_LOCK, path], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.stderr, "")
        return result.stdout.strip()

    @unittest.skipUnless(hasattr(os, "listxattr"), "files are replaced through a copy only where it keeps them")
    def test_a_close_that_fails_lets_the_lock_go(self):
        # The nth os.close of an insertion is interrupted before it closes
        # anything: the copy's (1), then the file's own (2).
        for nth, inserted in ((1, 0), (2, 1)):
            with self.subTest(nth=nth):
                path = self.write(b"A\nB\n")
                real_close = os.close
                kept_open = []
                calls = []

                def interrupted_close(fd):
                    calls.append(fd)
                    if len(calls) == nth:
                        kept_open.append(fd)
                        raise KeyboardInterrupt
                    real_close(fd)

                with unittest.mock.patch("os.close", interrupted_close):
                    with captured_stdout(), self.assertRaises(KeyboardInterrupt):
                        self.installer.add_code_after_line(path, "\nX\n", "A")
                for fd in kept_open:
                    self.addCleanup(real_close, fd)
                self.assertEqual(len(kept_open), 1)
                self.assertEqual(self.lock_state(path), "free")
                # A second insertion, in this process, takes the lock and lands.
                self.assertEqual(self.call("add_code_after_line", path, "\nY\n", "A"), "")
                self.assertEqual(self.read(), platform_text("A\nY\n" + "X\n" * inserted + "B\n"))
                self.assert_folder_holds("index.html")

    def test_a_load_beside_a_held_lock_writes_nothing(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        index_html = os.path.join(lib, "index.html")
        holder = subprocess.Popen([PYTHON, "-c", HOLD_LOCK, index_html], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 120)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        # The load waits out its bound, then gives up: the module loads all the same.
        result = run_python("import Add_strategy_Velmora", path=(lib,), cwd=self.folder)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, f"An error occurred: {index_html!r} is locked by another load that is "
                                        "editing it; nothing was written\n")
        self.assertEqual(holder.poll(), None, "the lock was not held all along")
        with open(index_html, "rb") as file:
            self.assertEqual(file.read(), INDEX_HTML.encode())
        self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))


class PathChangesDuringALoad(FolderTestCase):
    """index.html is a symbolic link pointed elsewhere between the reading and
    the replacing: the hook runs when the new text is encoded, after the read."""

    def repointing(self, link, targets):
        real_bytes_io = io.BytesIO
        turns = iter(targets)

        def hook(*args):
            target = next(turns, None)
            if target is not None:
                os.remove(link)
                os.symlink(target, link)
            return real_bytes_io(*args)

        return unittest.mock.patch("io.BytesIO", hook)

    def test_the_file_replaced_is_the_file_read(self):
        # (text of the file pointed to meanwhile, what is printed, its text afterwards)
        cases = [
            (b"C\nA\nD\n", "", "C\nA\nX\nD\n"),
            (b"C\nD\n", "Target line 'A' not found in file. Code not added.\n", "C\nD\n"),
        ]
        for other_text, printed, other_after in cases:
            with self.subTest(other=other_text):
                self.write(b"A\nB\n", "first.html")
                self.write(other_text, "other.html")
                link = os.path.join(self.folder, "index.html")
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink("first.html", link)
                with self.repointing(link, ["other.html"]):
                    self.assertEqual(self.call("add_code_after_line", link, "\nX\n", "A"), printed)
                self.assertEqual(self.read("first.html"), b"A\nB\n")
                expected = platform_text(other_after) if printed == "" else other_text
                self.assertEqual(self.read("other.html"), expected)
                self.assertEqual(os.readlink(link), "other.html")
                self.assert_folder_holds("index.html", "first.html", "other.html")

    def test_a_path_that_never_settles_gets_nothing(self):
        self.write(b"A\nB\n", "first.html")
        self.write(b"A\nC\n", "other.html")
        link = os.path.join(self.folder, "index.html")
        os.symlink("first.html", link)
        flips = ["other.html", "first.html"] * 2000
        with self.repointing(link, flips):
            printed = self.call("add_code_after_line", link, "\nX\n", "A")
        self.assertEqual(printed, f"An error occurred: {link!r} kept changing while it was edited; "
                                  "nothing was written\n")
        self.assertEqual(self.read("first.html"), b"A\nB\n")
        self.assertEqual(self.read("other.html"), b"A\nC\n")
        self.assert_folder_holds("index.html", "first.html", "other.html")


KILLED_WHILE_WRITING = textwrap.dedent("""
    import os, signal
    os.fsync = lambda fd: os.kill(os.getpid(), signal.SIGKILL)
    import Add_strategy_Velmora
""")

COPY_NAME = re.compile(r"\.index\.html\.[0-9a-f]{16}\.tmp")

# A load that kills itself halfway through the rewrite of the file in place,
# at its first write into index.html: its journal is written by then.
KILLED_WHILE_REWRITING = textwrap.dedent("""
    import os, signal, sys
    real_write = os.write
    page = os.path.join(os.environ["PYTHONPATH"], "index.html")

    def write(fd, data):
        if os.path.samestat(os.fstat(fd), os.stat(page)):
            real_write(fd, bytes(data[:len(data) // 2]))
            os.kill(os.getpid(), signal.SIGKILL)
        return real_write(fd, data)

    os.write = write
    import Add_strategy_Velmora
""")


class KilledLoads(FolderTestCase):
    @unittest.skipUnless(hasattr(os, "listxattr"), "files are replaced through a copy only where it keeps them")
    def test_nothing_is_left_behind(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        # Names a copy never has, which stay.
        decoys = [".index.html.0123456789abcdeg.tmp", ".index.html.0123456789abcde.tmp",
                  ".other.html.0000000000000000.tmp", ".index.html.0123456789ABCDEF.tmp"]
        for name in decoys:
            with open(os.path.join(lib, name), "wb") as file:
                file.write(b"not a copy")
        os.mkdir(os.path.join(lib, ".index.html.1111111111111111.tmp"))
        before = sorted(os.listdir(lib))
        for _ in range(3):
            result = run_python(KILLED_WHILE_WRITING, path=(lib,), cwd=self.folder)
            self.assertEqual(result.returncode, -signal.SIGKILL, result.stderr)
            left = [name for name in os.listdir(lib) if name not in before]
            # The copy of the load killed last is there; each load removed those before it.
            self.assertEqual(len(left), 1, left)
            self.assertRegex(left[0], COPY_NAME)
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), INDEX_HTML.encode())
        result = run_python("import Add_strategy_Velmora", path=(lib,), cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(sorted(os.listdir(lib)), before)
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))


    @unittest.skipIf(importlib.util.find_spec("fcntl") is None, "the journal is kept under the lock")
    def test_a_rewrite_in_place_cut_short_is_finished_by_the_next_load(self):
        # A second name makes the file one that is rewritten in place.
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        index_html = os.path.join(lib, "index.html")
        os.link(index_html, os.path.join(lib, "other name.html"))
        before = sorted(os.listdir(lib))
        result = run_python(KILLED_WHILE_REWRITING, path=(lib,), cwd=self.folder)
        self.assertEqual(result.returncode, -signal.SIGKILL, result.stderr)
        with open(index_html, "rb") as file:
            cut_short = file.read()
        self.assertNotIn(cut_short, (INDEX_HTML.encode(), platform_text(INDEX_HTML_REGISTERED)))
        self.assertEqual(sorted(os.listdir(lib)), sorted(before + [".index.html.journal"]))
        result = run_python("import Add_strategy_Velmora", path=(lib,), cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        # The rewrite cut short is done, then this load's own insertion.
        self.assertEqual(sorted(os.listdir(lib)), before)
        expected = platform_text(INDEX_HTML.replace(ANCHOR + "\n", ANCHOR + "\n" + 2 * (VELMORA_OPTION + "\n")))
        for name in ("index.html", "other name.html"):
            with open(os.path.join(lib, name), "rb") as file:
                self.assertEqual(file.read(), expected)
        self.assertEqual(os.stat(index_html).st_nlink, 2)


if __name__ == "__main__":
    unittest.main()
