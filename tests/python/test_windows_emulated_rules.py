"""The emulated Windows runtime itself: its locks, its refusals and its line
ends, seen from emulated processes, so that its own faults show before they
are taken for the installer's."""

import errno
import os
import shutil
import tempfile
import unittest

import emulated_windows
from support import MODULE_DIR, PYTHON

HERE = os.path.dirname(os.path.abspath(__file__))

# A lock on one byte far past any file's end, where the installer takes its own.
FAR = 1 << 62


class EmulatedTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="emulated-windows-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.state = os.path.join(self.folder, "state")
        os.mkdir(self.state)
        self.path = os.path.join(self.folder, "file")
        with open(self.path, "wb") as file:
            file.write(b"0123456789")

    def agent(self):
        agent = emulated_windows.Agent(self.state, (HERE, MODULE_DIR), PYTHON)
        self.addCleanup(agent.close)
        agent.run(f"path = {self.path!r}")
        return agent

    def assert_ok(self, answer, value=None):
        self.assertEqual(answer[0], "ok", answer)
        if value is not None:
            self.assertEqual(answer[1], repr(value))

    def assert_refused(self, answer, error="PermissionError", number=errno.EACCES):
        self.assertEqual(answer[:3], ("error", error, number), answer)


class RangeLocks(EmulatedTestCase):
    def setUp(self):
        super().setUp()
        # The holder locks byte 5 of the file through its handle.
        self.holder = self.agent()
        self.assert_ok(self.holder.run("held = os.open(path, os.O_RDWR)\nos.lseek(held, 5, 0)\n"
                                       "msvcrt.locking(held, msvcrt.LK_NBLCK, 1)"))

    # (statements through another handle, after `fd = os.open(path, os.O_RDWR)`,
    # whether they touch byte 5)
    accesses = [
        ("os.lseek(fd, 0, 0)\nresult = os.read(fd, 5)", False),
        ("os.lseek(fd, 0, 0)\nresult = os.read(fd, 6)", True),
        ("os.lseek(fd, 5, 0)\nresult = os.read(fd, 1)", True),
        ("os.lseek(fd, 6, 0)\nresult = os.read(fd, 100)", False),
        ("os.lseek(fd, 4, 0)\nresult = os.write(fd, b'x')", False),
        ("os.lseek(fd, 3, 0)\nresult = os.write(fd, b'xyz')", True),
        ("os.ftruncate(fd, 10)", False),
        ("os.ftruncate(fd, 5)", True),
        ("os.ftruncate(fd, 6)", False),
        ("result = open(path, 'rb').read()", True),
    ]

    def test_a_locked_byte_refuses_only_the_accesses_that_touch_it(self):
        for where in ("another process", "another handle of the holder's process"):
            agent = self.agent() if where == "another process" else self.holder
            for statements, touches in self.accesses:
                with self.subTest(where=where, statements=statements):
                    answer = agent.run("fd = os.open(path, os.O_RDWR)\ntry:\n" +
                                       "".join(f"    {line}\n" for line in statements.splitlines()) +
                                       "finally:\n    os.close(fd)")
                    if touches:
                        self.assert_refused(answer)
                    else:
                        self.assert_ok(answer)
                    with open(self.path, "r+b") as file:  # the next case's file as before
                        file.truncate(10)

    def test_the_holder_itself_reads_and_writes_its_byte(self):
        self.assert_ok(self.holder.run("os.lseek(held, 0, 0)\nresult = os.read(held, 10)"), b"0123456789")
        self.assert_ok(self.holder.run("os.lseek(held, 5, 0)\nos.write(held, b'X')"))

    def test_the_lock_goes_with_its_handle_and_its_process(self):
        other = self.agent()
        read_byte_5 = "fd = os.open(path, os.O_RDONLY)\nos.lseek(fd, 5, 0)\ntry:\n    result = os.read(fd, 1)\n" \
                      "finally:\n    os.close(fd)"
        self.assert_refused(other.run(read_byte_5))
        self.assert_ok(self.holder.run("os.close(held)"))
        self.assert_ok(other.run(read_byte_5), b"5")
        self.assert_ok(self.holder.run("held = os.open(path, os.O_RDWR)\nos.lseek(held, 5, 0)\n"
                                       "msvcrt.locking(held, msvcrt.LK_NBLCK, 1)"))
        self.assert_refused(other.run(read_byte_5))
        self.holder.kill()
        self.assert_ok(other.run(read_byte_5), b"5")

    def test_lock_requests(self):
        other = self.agent()
        self.assert_ok(other.run("fd = os.open(path, os.O_RDWR)"))
        # (who, statements, error type and number or None for success)
        cases = [
            (other, "os.lseek(fd, 5, 0)\nmsvcrt.locking(fd, msvcrt.LK_NBLCK, 1)", ("PermissionError", errno.EACCES)),
            (other, "os.lseek(fd, 0, 0)\nmsvcrt.locking(fd, msvcrt.LK_NBRLCK, 6)", ("PermissionError", errno.EACCES)),
            (other, "os.lseek(fd, 0, 0)\nmsvcrt.locking(fd, msvcrt.LK_NBLCK, 5)", None),
            # A handle's locks do not overlap, and each is let go by its own range.
            (other, "os.lseek(fd, 4, 0)\nmsvcrt.locking(fd, msvcrt.LK_NBLCK, 1)", ("PermissionError", errno.EACCES)),
            (other, "os.lseek(fd, 0, 0)\nmsvcrt.locking(fd, msvcrt.LK_UNLCK, 4)", ("PermissionError", errno.EACCES)),
            (other, "os.lseek(fd, 0, 0)\nmsvcrt.locking(fd, msvcrt.LK_UNLCK, 5)", None),
            (other, "os.lseek(fd, 0, 0)\nmsvcrt.locking(fd, msvcrt.LK_UNLCK, 5)", ("PermissionError", errno.EACCES)),
            # A range far past the end, and a read that stays before it.
            (other, f"os.lseek(fd, {FAR}, 0)\nmsvcrt.locking(fd, msvcrt.LK_NBLCK, 1)", None),
            (self.holder, "fd2 = os.open(path, os.O_RDONLY)\nresult = os.read(fd2, 5)\nos.close(fd2)", None),
            (self.holder, f"os.lseek(held, {FAR}, 0)\nmsvcrt.locking(held, msvcrt.LK_NBLCK, 1)",
             ("PermissionError", errno.EACCES)),
            (other, "msvcrt.locking(fd, 7, 1)", ("OSError", errno.EINVAL)),
            (other, "msvcrt.locking(fd, msvcrt.LK_NBLCK, -1)", ("OSError", errno.EINVAL)),
            (other, "msvcrt.locking(fd, msvcrt.LK_NBLCK, 2**31)", ("OverflowError", None)),
        ]
        for number, (who, statements, refusal) in enumerate(cases):
            with self.subTest(number=number, statements=statements):
                answer = who.run(statements)
                if refusal is None:
                    self.assert_ok(answer)
                else:
                    self.assert_refused(answer, *refusal)

    def test_a_lock_that_waits_gives_up_after_its_tries(self):
        other = self.agent()
        answer = other.run("fd = os.open(path, os.O_RDWR)\nos.lseek(fd, 5, 0)\n"
                           "msvcrt.locking(fd, msvcrt.LK_LOCK, 1)")
        self.assert_refused(answer, "OSError", errno.EDEADLOCK)
        self.assert_ok(other.run("os.lseek(fd, 6, 0)\nmsvcrt.locking(fd, msvcrt.LK_RLCK, 1)"))


class OpenFiles(EmulatedTestCase):
    def test_an_open_file_cannot_be_removed_or_moved(self):
        other_path = os.path.join(self.folder, "other")
        with open(other_path, "wb") as file:
            file.write(b"other")
        actor = self.agent()
        actor.run(f"other = {other_path!r}")
        holder = self.agent()
        # (statements, refused while `path` is open elsewhere)
        attempts = [
            ("os.unlink(path)", "PermissionError"),
            ("os.remove(path)", "PermissionError"),
            ("os.replace(path, other)", "PermissionError"),
            ("os.replace(other, path)", "PermissionError"),
            ("os.rename(path, other + '.new')", "PermissionError"),
        ]
        for statements, error in attempts:
            with self.subTest(statements=statements):
                self.assert_ok(holder.run("fd = open(path, 'rb')"))
                self.assert_refused(actor.run(statements), error)
                self.assertTrue(os.path.exists(self.path) and os.path.exists(other_path))
                self.assert_ok(holder.run("fd.close()"))
        self.assert_ok(holder.run("fd = os.open(path, os.O_RDONLY)"))
        holder.kill()
        self.assert_refused(actor.run("os.rename(other, path)"), "FileExistsError", errno.EEXIST)
        self.assert_ok(actor.run("os.replace(other, path)"))
        self.assert_ok(actor.run("os.unlink(path)"))
        self.assertEqual(os.listdir(self.folder), ["state"])

    def test_the_read_only_attribute(self):
        os.chmod(self.path, 0o444)
        actor = self.agent()
        for statements in ("os.unlink(path)", "os.open(path, os.O_RDWR)", "open(path, 'w')",
                           "open(path + '.x', 'w').close()\nos.replace(path + '.x', path)"):
            with self.subTest(statements=statements):
                self.assert_refused(actor.run(statements))
        self.assert_ok(actor.run("result = open(path, 'rb').read()"), b"0123456789")
        self.assert_ok(actor.run("os.rename(path, path + '.moved')"))

    def test_a_folder_cannot_be_opened(self):
        actor = self.agent()
        self.assert_refused(actor.run(f"os.open({self.folder!r}, os.O_RDONLY)"))
        self.assert_refused(actor.run(f"open({self.folder!r}, 'rb')"))
        self.assert_ok(actor.run(f"result = sorted(os.listdir({self.folder!r}))"), ["file", "state"])

    def test_a_descriptor_for_reading_cannot_be_synced(self):
        actor = self.agent()
        self.assert_refused(actor.run("fd = os.open(path, os.O_RDONLY)\nos.fsync(fd)"), "OSError", errno.EBADF)
        self.assert_ok(actor.run("fd = os.open(path, os.O_RDWR)\nos.fsync(fd)"))


class Runtime(EmulatedTestCase):
    def test_what_the_runtime_has_and_lacks(self):
        actor = self.agent()
        self.assert_refused(actor.run("import fcntl"), "ModuleNotFoundError", None)
        self.assert_ok(actor.run("import msvcrt\nresult = [hasattr(os, name) for name in ("
                                 "'fchown', 'listxattr', 'getxattr', 'setxattr', 'removexattr', "
                                 "'posix_fallocate', 'O_BINARY')]"),
                       [False, False, False, False, False, False, True])

    def test_text_is_written_with_cr_lf_and_read_with_any_line_end(self):
        actor = self.agent()
        self.assert_ok(actor.run("with open(path, 'w') as file:\n    file.write('a\\nb\\n')"))
        with open(self.path, "rb") as file:
            self.assertEqual(file.read(), b"a\r\nb\r\n")
        self.assert_ok(actor.run("import io\nmemory = io.BytesIO()\nwriter = io.TextIOWrapper(memory, 'utf-8')\n"
                                 "writer.write('x\\ny')\nwriter.flush()\nresult = memory.getvalue()"), b"x\r\ny")
        with open(self.path, "wb") as file:
            file.write(b"a\rb\r\nc\n")
        self.assert_ok(actor.run("result = open(path).readlines()"), ["a\n", "b\n", "c\n"])


if __name__ == "__main__":
    unittest.main()
