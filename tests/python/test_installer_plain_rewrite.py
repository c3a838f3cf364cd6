"""Never worse than a plain rewrite: where the installer's copy or journal
cannot be had, or a leftover beside the page is not its own, the line lands
where the plain Python rendering of the installer puts it, and nothing else
changes.

Each case is set up twice, alike: once for the installer, once for the plain
rendering (tests/reference/installer_reference.py). Both run in a child that
file permissions stop (root without its capabilities), with the same fault,
if any, injected into the child's os functions.
"""

import os
import shutil
import stat
import struct
import subprocess
import tempfile
import textwrap
import unittest

from installer_fixtures import JOURNAL, JOURNAL_MAGIC, journal_of, platform_text
from support import MODULE_DIR, PYTHON, skip_for_missing_tool

REFERENCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "reference")
OLD = b"A\nB\n"
INSERTED = platform_text("A\nX\nB\n")
# Users that exist only as numbers: the page's owner, another user, and the
# owner of a sticky folder.
PAGE_OWNER, OTHER_USER, FOLDER_OWNER = 4242, 4243, 4244

# One insertion of "\nX\n" after "A", by the installer or the plain
# rendering (argv[1]), into argv[2]. argv[3], when not empty, names a fault
# "function:ERRNO:whose": os.<function> fails with ERRNO on the installer's
# own files ("own": any descriptor but the page's) or on every call ("any").
CHILD = textwrap.dedent("""
    import contextlib, errno, io, os, sys, tempfile
    how, path, fault = sys.argv[1:4]
    if how == "installer":
        with tempfile.TemporaryDirectory() as bundle, contextlib.redirect_stdout(io.StringIO()):
            sys._MEIPASS = bundle
            import Add_strategy_Velmora
            del sys._MEIPASS
    page = os.stat(path)
    if fault:
        name, code, whose = fault.split(":")
        real = getattr(os, name)
        def failing(fd, *args):
            try:
                own = not os.path.samestat(os.fstat(fd), page)
            except OSError:
                own = True
            if whose == "any" or own:
                raise OSError(getattr(errno, code), os.strerror(getattr(errno, code)))
            return real(fd, *args)
        setattr(os, name, failing)
    if how == "installer":
        Add_strategy_Velmora.add_code_after_line(path, "\\nX\\n", "A")
    else:
        from installer_reference import reference_add_code
        reference_add_code(1, path, "\\nX\\n", "A")
""")




def snapshot(root, page):
    """What every entry under `root` is, but the page and its other names:
    kind, size, and the bytes of small files or the target of a link."""
    page_status = os.stat(page)
    seen = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            if stat.S_ISREG(status.st_mode) and os.path.samestat(status, page_status):
                continue
            kind = stat.S_IFMT(status.st_mode)
            if stat.S_ISLNK(status.st_mode):
                seen[path] = (kind, os.readlink(path))
            elif stat.S_ISREG(status.st_mode) and status.st_size < 1 << 20:
                with open(path, "rb") as file:
                    seen[path] = (kind, status.st_mode, file.read())
            else:
                seen[path] = (kind, status.st_mode, status.st_size if stat.S_ISREG(status.st_mode) else None)
    return seen


class PlainRewriteTestCase(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the cases need root to set up: mounts, owners, attributes")
        self.setpriv = shutil.which("setpriv")
        if self.setpriv is None:
            skip_for_missing_tool("setpriv is needed to drop root's permission override")
        self.root = tempfile.mkdtemp(prefix="plain-rewrite-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.runs = 0

    def place(self, name):
        """A new folder for one run of a case."""
        self.runs += 1
        folder = os.path.join(self.root, f"{self.runs}-{name}")
        os.makedirs(folder)
        return folder

    def page_in(self, folder, content=OLD, mode=0o644):
        path = os.path.join(folder, "index.html")
        with open(path, "wb") as file:
            file.write(content)
        os.chmod(path, mode)
        return path

    def chattr(self, flag, path):
        if shutil.which("chattr") is None:
            skip_for_missing_tool("chattr is needed for immutable and append-only files")
        if subprocess.run(["chattr", flag, path], capture_output=True).returncode != 0:
            self.skipTest(f"this file system refuses chattr {flag}")
        self.addCleanup(subprocess.run, ["chattr", "-" + flag[1:], path], capture_output=True)

    def tmpfs(self, folder, options):
        if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                          capture_output=True).returncode != 0:
            self.skipTest("a tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        os.chmod(folder, 0o755)

    def fill(self, folder, make):
        """Calls make(n) for n = 0, 1, ... until the file system is full."""
        n = 0
        while True:
            try:
                make(os.path.join(folder, f"filler-{n}"))
            except OSError:
                return
            n += 1

    def run_child(self, how, page, fault):
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join((MODULE_DIR, REFERENCE_DIR)))
        prefix = [self.setpriv, "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all", "--"]
        # The timeout only guards against a hang.
        result = subprocess.run(prefix + [PYTHON, "-c", CHILD, how, page, fault], capture_output=True, text=True,
                                env=environment, cwd=self.root, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, ""), how)
        return result.stdout

    def assert_no_worse(self, name, make, fault=""):
        """make(folder) sets the case up in folder and gives back the page's path."""
        outcomes = {}
        for how in ("plain", "installer"):
            page = make(self.place(name))
            before = snapshot(self.root, page)
            printed = self.run_child(how, page, fault)
            with open(page, "rb") as file:
                outcomes[how] = (printed, file.read())
            if how == "installer":
                self.assertEqual(snapshot(self.root, page), before, "another file changed")
        self.assertEqual(outcomes["plain"], ("", INSERTED), "the case does not let a plain rewrite insert")
        self.assertEqual(outcomes["installer"], outcomes["plain"])


class GuardsThatCannotBeHad(PlainRewriteTestCase):
    def read_only_folder(self, folder):
        page = self.page_in(folder)
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        return page

    def immutable_folder(self, folder):
        page = self.page_in(folder)
        self.chattr("+i", folder)
        return page

    def group_writable_page_of_another_user(self, folder):
        page = self.page_in(folder, mode=0o664)
        os.chown(page, PAGE_OWNER, os.getegid())
        os.chown(folder, PAGE_OWNER, PAGE_OWNER)
        return page

    def no_inode_left(self, folder):
        self.tmpfs(folder, "size=1m,nr_inodes=16")
        page = self.page_in(folder)
        self.fill(folder, lambda path: open(path, "xb").close())
        return page

    def no_block_left(self, folder):
        # The page's one block still has room for the line.
        self.tmpfs(folder, "size=64k,nr_inodes=64")
        page = self.page_in(folder)

        def filler(path):
            with open(path, "xb") as file:
                file.write(b"f" * 4096)

        self.fill(folder, filler)
        return page

    def hard_linked(self, folder):
        # A second name: the page is rewritten in place, where the room is reserved.
        page = self.page_in(folder)
        os.link(page, os.path.join(folder, "other name.html"))
        return page

    def leftover(self, make_leftover, second_name=False):
        def make(folder):
            page = self.hard_linked(folder) if second_name else self.page_in(folder)
            make_leftover(folder, os.path.join(folder, JOURNAL))
            return page
        return make

    def file_at(self, journal, content=b"not a journal\n"):
        with open(journal, "wb") as file:
            file.write(content)

    def immutable_leftover(self, folder, journal):
        self.file_at(journal)
        self.chattr("+i", journal)

    def append_only_leftover(self, folder, journal):
        self.file_at(journal)
        self.chattr("+a", journal)

    def other_users_leftover_in_a_sticky_folder(self, folder, journal):
        self.file_at(journal)
        os.chown(journal, OTHER_USER, OTHER_USER)
        os.chown(folder, FOLDER_OWNER, FOLDER_OWNER)
        os.chmod(folder, 0o1777)

    def full_folder_leftover(self, folder, journal):
        os.mkdir(journal)
        self.file_at(os.path.join(journal, "inside"))

    def test_each_case_gets_the_line_a_plain_rewrite_gets(self):
        cases = [
            ("read-only folder", self.read_only_folder, ""),
            ("immutable folder", self.immutable_folder, ""),
            ("another user's group-writable page", self.group_writable_page_of_another_user, ""),
            ("no inode left", self.no_inode_left, ""),
            ("no block left", self.no_block_left, ""),
            ("EIO writing its own files", self.page_in, "write:EIO:own"),
            ("ENOSPC writing its own files", self.page_in, "write:ENOSPC:own"),
            ("EIO syncing its own files", self.page_in, "fsync:EIO:own"),
            ("EIO writing its own files, in place", self.hard_linked, "write:EIO:own"),
            ("EIO syncing its own files, in place", self.hard_linked, "fsync:EIO:own"),
            ("ENOSPC reserving room", self.hard_linked, "posix_fallocate:ENOSPC:any"),
            ("EIO reserving room", self.hard_linked, "posix_fallocate:EIO:any"),
            ("immutable leftover", self.leftover(self.immutable_leftover), ""),
            ("append-only leftover", self.leftover(self.append_only_leftover), ""),
            ("another user's leftover in a sticky folder",
             self.leftover(self.other_users_leftover_in_a_sticky_folder), ""),
            ("a folder that holds a file, in place", self.leftover(self.full_folder_leftover, second_name=True), ""),
        ]
        for name, make, fault in cases:
            with self.subTest(case=name):
                self.assert_no_worse(name, make, fault)


class HostileLeftovers(PlainRewriteTestCase):
    """What lies at the journal's name in a folder where the loader may not
    remove it is never followed, read past its header, written or waited
    on: it stays as it is, and the line lands unguarded."""

    def elsewhere(self, content):
        """A file of the loader's outside the page's folder."""
        folder = os.path.join(self.root, f"elsewhere-{self.runs}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "kept.txt")
        with open(path, "wb") as file:
            file.write(content)
        return path

    def in_a_folder_it_may_not_change(self, make_leftover):
        def make(folder):
            page = os.path.join(folder, "index.html")
            with open(page, "wb") as file:
                file.write(OLD)
            make_leftover(os.path.join(folder, JOURNAL))
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
            return page
        return make

    def test_each_leftover_stays_as_it_is(self):
        # A journal that would replay the page into another text.
        forged = journal_of(OLD, b"A\nforged\nB\n")

        def huge_sparse(journal):
            # A valid header over about a terabyte of nothing.
            size = 1 << 40
            with open(journal, "wb") as file:
                file.write(JOURNAL_MAGIC + struct.pack("<QQ", len(OLD), size - 40 - len(OLD)) + OLD)
                file.truncate(size)

        def forged_by_another_user_in_a_sticky_folder(folder):
            page = os.path.join(folder, "index.html")
            with open(page, "wb") as file:
                file.write(OLD)
            os.chown(page, PAGE_OWNER, PAGE_OWNER)
            os.chmod(page, 0o666)
            journal = os.path.join(folder, JOURNAL)
            with open(journal, "wb") as file:
                file.write(forged)
            os.chown(journal, OTHER_USER, OTHER_USER)
            os.chown(folder, FOLDER_OWNER, FOLDER_OWNER)
            os.chmod(folder, 0o1777)
            return page

        cases = [
            ("symbolic link to a file elsewhere", self.in_a_folder_it_may_not_change(
                lambda journal: os.symlink(self.elsewhere(forged), journal))),
            ("hard link to a file elsewhere", self.in_a_folder_it_may_not_change(
                lambda journal: os.link(self.elsewhere(forged), journal))),
            ("FIFO", self.in_a_folder_it_may_not_change(lambda journal: os.mkfifo(journal, 0o666))),
            ("folder", self.in_a_folder_it_may_not_change(os.mkdir)),
            ("huge sparse file with a valid header", self.in_a_folder_it_may_not_change(huge_sparse)),
            ("another user's forged journal in a sticky folder", forged_by_another_user_in_a_sticky_folder),
        ]
        for name, make in cases:
            with self.subTest(case=name):
                self.assert_no_worse(name, make)


if __name__ == "__main__":
    unittest.main()
