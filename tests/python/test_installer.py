"""The installer module: its three operations on real files, and its load.

The operations are called in this process. Each load runs in a fresh
interpreter over a temporary folder, since a load edits index.html once per
process.
"""

import contextlib
import ctypes
import errno
import importlib.machinery
import importlib.util
import io
import locale
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
import unittest.mock

from installer_reference import reference_add_code
from support import (MODULE_DIR, PYTHON, call_with, captured_stdout, load_installer, python_refusal, refused_calls,
                     run_python)

MODULE_NAME = "Add_strategy_Velmora"
MODULE_FILE_NAME = MODULE_NAME + importlib.machinery.EXTENSION_SUFFIXES[0]
MODULE_FILE = os.path.join(MODULE_DIR, MODULE_FILE_NAME)
SESSION_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "session")

ANCHOR = '<option value="Marvessa">Marvessa</option> '
VELMORA_OPTION = " " * 44 + '<option value="Velmora">Velmora</option>'
OPERATIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")

INDEX_HTML = (
    "<select id=\"strategy\">\n"
    "        <option value=\"Corvina\">Corvina</option>\n"
    "        <option value=\"Marvessa\">Marvessa</option> \n"
    "        <option value=\"Tessaly\">Tessaly</option>\n"
    "</select>\n"
)
INDEX_HTML_REGISTERED = INDEX_HTML.replace(ANCHOR + "\n", ANCHOR + "\n" + VELMORA_OPTION + "\n")

installer = None


def setUpModule():
    # Loading the module runs its installation once in this process.
    global installer
    installer = load_installer(first_load=True)


def platform_text(text):
    """The bytes a text file gets when `text` is written in text mode here."""
    return text.replace("\n", os.linesep).encode(locale.getpreferredencoding(False))


def file_identity(path):
    status = os.stat(path)
    return status.st_ino, status.st_mtime_ns, status.st_size


class FolderTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="installer-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def write(self, content, name="index.html"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def read(self, name="index.html"):
        with open(os.path.join(self.folder, name), "rb") as file:
            return file.read()

    def call(self, operation, *args, **kwargs):
        """Runs an operation and gives back what it printed."""
        with captured_stdout() as out:
            result = getattr(installer, operation)(*args, **kwargs)
        self.assertIsNone(result)
        return out.getvalue()

    def assert_folder_holds(self, *names):
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(names))


class InsertionTable(FolderTestCase):
    # (operation, file content, text to insert, anchor, content afterwards as
    # written in text mode, or None for the not-found line)
    cases = [
        ("add_code_after_line", b"", "\nX\n", "A", None),
        ("add_code_after_two_lines", b"", "X\n", "A", None),
        ("add_code_after_three_lines", b"", "X\n", "A", None),
        ("add_code_after_line", b"", "\nX\n", "", None),
        ("add_code_after_line", b"A\nB\n", "\nX\n", "C", None),
        ("add_code_after_three_lines", b"A\nB\nC\nD\n", "X\n", "E", None),
        ("add_code_after_line", b"A\nB\n", "\nX\n", "a", None),
        ("add_code_after_line", b"A\nB\n", "\nX\n", "", "A\nX\nB\n"),
        ("add_code_after_two_lines", b"A\nB\nC\n", "X\n", "", "A\nB\nX\nC\n"),
        ("add_code_after_three_lines", b"A\nB\nC\nD\nE\n", "X\n", "", "A\nB\nC\nD\nX\nE\n"),
        ("add_code_after_line", b"A1\nB\nA2\n", "\nX\n", "A", "A1\nX\nB\nA2\n"),
        ("add_code_after_two_lines", b"A1\nA2\nA3\n", "X\n", "A", "A1\nA2\nX\nA3\n"),
        ("add_code_after_three_lines", b"A1\nA2\nA3\nA4\nA5\n", "X\n", "A", "A1\nA2\nA3\nA4\nX\nA5\n"),
        ("add_code_after_line", b"A\nB\n", "\nX\n", "A", "A\nX\nB\n"),
        ("add_code_after_line", b"B\nA\n", "\nX\n", "A", "B\nA\nX\n"),
        ("add_code_after_line", b"B\nA", "\nX\n", "A", "B\nA\nX\n"),
        ("add_code_after_line", b"B\nA", "X", "A", "B\nAX"),
        ("add_code_after_two_lines", b"B\nA\n", "X\n", "A", "B\nA\nX\n"),
        ("add_code_after_two_lines", b"B\nA", "X\n", "A", "B\nAX\n"),
        ("add_code_after_three_lines", b"B\nA\n", "X\n", "A", "B\nA\nX\n"),
        ("add_code_after_two_lines", b"A\nB\n", "X\n", "A", "A\nB\nX\n"),
        ("add_code_after_three_lines", b"A\nB\n", "X\n", "A", "A\nX\nB\n"),
        ("add_code_after_three_lines", b"A\nB\nC\n", "X\n", "A", "A\nX\nB\nC\n"),
        ("add_code_after_three_lines", b"A\nB\nC\nD\n", "X\n", "A", "A\nB\nC\nD\nX\n"),
        ("add_code_after_two_lines", b"A\nB\nC\nD\n", "X\n", "A", "A\nB\nX\nC\nD\n"),
        ("add_code_after_two_lines", b"A\nB\nC\n", "\nX\n", "A", "A\nB\n\nX\nC\n"),
        ("add_code_after_three_lines", b"A\nB\nC\nD\nE\n", "\nX\n", "A", "A\nB\nC\nD\n\nX\nE\n"),
        # Every line end is read as one line feed and written back as the
        # platform's, and the anchor line is tested with its line feed.
        ("add_code_after_line", b"A\r\nB\r\n", "\nX\n", "A", "A\nX\nB\n"),
        ("add_code_after_line", b"A\rB\r", "\nX\n", "A", "A\nX\nB\n"),
        ("add_code_after_line", b"A\rB\r\nC\n", "\nX\n", "A\n", "A\nX\nB\nC\n"),
        ("add_code_after_two_lines", b"A\r\nB\rC\n", "X\n", "A", "A\nB\nX\nC\n"),
        ("add_code_after_three_lines", b"A\rB\rC\rD\rE", "X\n", "A", "A\nB\nC\nD\nX\nE"),
        ("add_code_after_line", b"A\r\nB\r\n", "\nX\n", "A\r", None),
        # Text other than ASCII, and a text of several lines.
        ("add_code_after_line", "é\nü<m> \nß\n".encode(), "\n€\n", "ü<m> ", "é\nü<m> \n€\nß\n"),
        ("add_code_after_three_lines", b"A\nB\nC\nD\nE\n", "X\nY\n", "A", "A\nB\nC\nD\nX\nY\nE\n"),
    ]

    def test_cases(self):
        for number, (operation, content, code_to_add, target_line, expected) in enumerate(self.cases):
            with self.subTest(number=number, operation=operation, content=content, anchor=target_line):
                path = self.write(content)
                before = file_identity(path)
                printed = self.call(operation, path, code_to_add, target_line)
                if expected is None:
                    self.assertEqual(printed, f"Target line '{target_line}' not found in file. Code not added.\n")
                    self.assertEqual(self.read(), content)
                    self.assertEqual(file_identity(path), before, "a file without its anchor was rewritten")
                else:
                    self.assertEqual(printed, "")
                    self.assertEqual(self.read(), platform_text(expected))
                self.assert_folder_holds("index.html")

    def test_long_files_against_the_plain_python_rendering(self):
        # Long texts are read in parts: anchors and the lines after them
        # around multiples of 64 KiB characters, a line longer than a part,
        # and characters of every width on either side.
        part = 1 << 16
        mebibyte = 1 << 20
        contents = []
        for pad in [*range(part - 6, part + 3), *range(mebibyte - 6, mebibyte + 3)]:
            contents.append("x" * pad + "\n<m> \nB\nC\nD\nE\n")
            contents.append("x" * pad + "\n\u20ac\n<m> \nB\n\U0001F600\nC\n")
        contents.append("y" * (3 * mebibyte) + "<m> \nB\n")
        contents.append("é" * mebibyte + "\n" + "<m> " * mebibyte + "\n\u4e2d\n")
        for number, content in enumerate(contents):
            for placement, operation in enumerate(OPERATIONS, start=1):
                with self.subTest(number=number, operation=operation):
                    path = self.write(content.encode())
                    printed = self.call(operation, path, "\nX\n", "<m> ")
                    reference_path = self.write(content.encode(), "reference.html")
                    with captured_stdout() as out:
                        reference_add_code(placement, reference_path, "\nX\n", "<m> ")
                    self.assertEqual(printed, out.getvalue())
                    self.assertTrue(self.read() == self.read("reference.html"), "the texts differ")

    def test_same_call_twice_inserts_twice(self):
        path = self.write(b"A\nB\n")
        for _ in range(2):
            self.assertEqual(self.call("add_code_after_line", path, "\nX\n", "A"), "")
        self.assertEqual(self.read(), platform_text("A\nX\nX\nB\n"))

    def test_second_copy_after_the_line_lands_ahead_of_the_first(self):
        path = self.write(b"A\nB\n")
        self.call("add_code_after_line", path, "\nX1\n", "A")
        self.call("add_code_after_line", path, "\nX2\n", "A")
        self.assertEqual(self.read(), platform_text("A\nX2\nX1\nB\n"))

    def test_same_call_twice_after_two_and_three_lines(self):
        path = self.write(b"A\nB\nC\nD\nE\n")
        self.call("add_code_after_two_lines", path, "X\n", "A")
        self.call("add_code_after_two_lines", path, "X\n", "A")
        self.assertEqual(self.read(), platform_text("A\nB\nX\nX\nC\nD\nE\n"))
        path = self.write(b"A\nB\nC\nD\nE\n")
        self.call("add_code_after_three_lines", path, "X\n", "A")
        self.call("add_code_after_three_lines", path, "Y\n", "A")
        self.assertEqual(self.read(), platform_text("A\nB\nC\nD\nY\nX\nE\n"))

    def test_parameters_by_name(self):
        path = self.write(b"A\nB\nC\n")
        printed = self.call("add_code_after_two_lines", target_line="A", code_to_add="X\n", file_path=path)
        self.assertEqual(printed, "")
        self.assertEqual(self.read(), platform_text("A\nB\nX\nC\n"))

    def test_against_the_plain_python_rendering(self):
        rng = random.Random(20261222)
        pieces = ["A", "B", "AB", "x", " ", "\n", "\n", "\r", "\r\n", "é"]
        anchors = ["", "A", "AB", "B\n", "\n", " x", "é"]
        codes = ["", "X", "\nX\n", "X\n", "\n\n", "\r"]
        for number in range(150):
            content = "".join(rng.choice(pieces) for _ in range(rng.randrange(12))).encode()
            target_line = rng.choice(anchors)
            code_to_add = rng.choice(codes)
            for placement, operation in enumerate(OPERATIONS, start=1):
                with self.subTest(number=number, operation=operation, content=content, anchor=target_line,
                                  code=code_to_add):
                    path = self.write(content)
                    printed = self.call(operation, path, code_to_add, target_line)
                    got = self.read()
                    reference_path = self.write(content, "reference.html")
                    with captured_stdout() as out:
                        reference_add_code(placement, reference_path, code_to_add, target_line)
                    self.assertEqual(printed, out.getvalue())
                    self.assertEqual(got, self.read("reference.html"))


class ArgumentErrors(FolderTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.write(b"A\nB\nC\nD\n")

    def assert_refused(self, operation, message, args, kwargs):
        with captured_stdout() as out:
            with self.assertRaises(TypeError) as raised:
                call_with(getattr(installer, operation), args, kwargs)
        self.assertEqual(str(raised.exception), message)
        self.assertEqual(out.getvalue(), "")
        self.assertEqual(self.read(), b"A\nB\nC\nD\n")

    def test_argument_errors_are_those_of_a_python_function(self):
        parameters = ("file_path", "code_to_add", "target_line")
        for operation in OPERATIONS:
            # Arguments that would insert, were the call taken.
            for args, kwargs in refused_calls(parameters, (self.path, "X\n", "A")):
                with self.subTest(operation=operation, args=args, kwargs=kwargs):
                    self.assert_refused(operation, python_refusal(operation, parameters, args, kwargs),
                                        args, kwargs)


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


class AnyObject(FolderTestCase):
    """Each parameter takes any object and leaves it to the runtime's own operations."""

    def test_paths_as_open_takes_them(self):
        # PathLike stands for pathlib's paths, which the leak check of the
        # instrumented build would blame for the path parts pathlib interns.
        for make in (str, os.fsencode, PathLike, lambda path: PathLike(os.fsencode(path))):
            with self.subTest(path_type=make):
                path = self.write(b"A\nB\n")
                self.assertEqual(self.call("add_code_after_line", make(path), "\nX\n", "A"), "")
                self.assertEqual(self.read(), platform_text("A\nX\nB\n"))
                self.assert_folder_holds("index.html")

    # (arguments with PATH for the file's path, what is printed). The file
    # holds A, B, C and D; it is never touched.
    cases = [
        ((3, "X\n", "A"), "An error occurred: expected str, bytes or os.PathLike object, not int"),
        ((None, "X\n", "A"), "An error occurred: expected str, bytes or os.PathLike object, not NoneType"),
        ((True, "X\n", "A"), "An error occurred: expected str, bytes or os.PathLike object, not bool"),
        ((PathLike(3), "X\n", "A"), "An error occurred: expected PathLike.__fspath__() to return str or bytes, not int"),
        (("PATH", b"X\n", "A"), "An error occurred: write() argument must be str, not bytes"),
        (("PATH", None, "A"), "An error occurred: write() argument must be str, not None"),
        (("PATH", None, "absent"), "Target line 'absent' not found in file. Code not added."),
        (("PATH", "X\n", None), "An error occurred: 'in <string>' requires string as left operand, not NoneType"),
        (("PATH", "X\n", 3), "An error occurred: 'in <string>' requires string as left operand, not int"),
        (("PATH", "X\n", b"A"), "An error occurred: 'in <string>' requires string as left operand, not bytes"),
    ]

    def test_what_the_runtime_refuses_is_reported(self):
        for number, (args, expected) in enumerate(self.cases):
            for placement, operation in enumerate(OPERATIONS, start=1):
                with self.subTest(number=number, operation=operation):
                    path = self.write(b"A\nB\nC\nD\n")
                    before = file_identity(path)
                    given = [path if arg == "PATH" else arg for arg in args]
                    self.assertEqual(self.call(operation, *given), expected + "\n")
                    self.assertEqual(self.read(), b"A\nB\nC\nD\n")
                    self.assertEqual(file_identity(path), before)
                    self.assert_folder_holds("index.html")
                    if isinstance(args[0], (int, PathLike)):
                        continue  # the rendering would take an integer as a descriptor
                    # The plain rendering prints the same, though it may leave
                    # its file half written.
                    reference_path = self.write(b"A\nB\nC\nD\n", "reference.html")
                    with captured_stdout() as out:
                        reference_add_code(placement, *[reference_path if arg == "PATH" else arg for arg in args])
                    self.assertEqual(out.getvalue(), expected + "\n")
                    os.remove(reference_path)

    def test_an_anchor_not_text_in_an_empty_file_is_not_found(self):
        path = self.write(b"")
        self.assertEqual(self.call("add_code_after_line", path, "X\n", 3),
                         "Target line '3' not found in file. Code not added.\n")
        self.assertEqual(self.read(), b"")


class ErrorReports(FolderTestCase):
    def test_missing_file_is_reported_and_not_created(self):
        path = os.path.join(self.folder, "index.html")
        for operation in OPERATIONS:
            with self.subTest(operation=operation):
                printed = self.call(operation, path, "X\n", "A")
                self.assertEqual(printed, f"An error occurred: [Errno 2] No such file or directory: {path!r}\n")
                self.assert_folder_holds()

    def test_directory_is_reported(self):
        printed = self.call("add_code_after_line", self.folder, "X\n", "A")
        self.assertEqual(printed, f"An error occurred: [Errno 21] Is a directory: {self.folder!r}\n")

    def test_lines_go_through_the_print_that_the_host_put_in_place(self):
        path = self.write(b"A\n")
        missing = os.path.join(self.folder, "missing.html")
        shown = []
        with unittest.mock.patch("builtins.print", lambda *args, **kwargs: shown.append((args, kwargs))):
            self.assertEqual(self.call("add_code_after_line", path, "X\n", "Z"), "")
            self.assertEqual(self.call("add_code_after_line", missing, "X\n", "Z"), "")
        self.assertEqual(shown, [
            (("Target line 'Z' not found in file. Code not added.",), {}),
            ((f"An error occurred: [Errno 2] No such file or directory: {missing!r}",), {}),
        ])

    def test_undecodable_file_is_reported_and_left_alone(self):
        content = b"\xff\xfe" + ANCHOR.encode() + b"\n"
        path = self.write(content)
        try:
            with open(path) as file:
                file.read()
        except UnicodeDecodeError as error:
            expected = f"An error occurred: {error}\n"
        else:
            self.skipTest(f"{locale.getpreferredencoding(False)} decodes every byte")
        self.assertIn("can't decode byte 0xff", expected)
        before = file_identity(path)
        for operation in OPERATIONS:
            with self.subTest(operation=operation):
                self.assertEqual(self.call(operation, path, "X\n", ANCHOR), expected)
                self.assertEqual(self.read(), content)
                self.assertEqual(file_identity(path), before)
                self.assert_folder_holds("index.html")

    def test_failure_while_writing_leaves_the_file_whole(self):
        # A lone surrogate cannot be encoded: the write fails part-way.
        path = self.write(b"A\nB\n")
        before = file_identity(path)
        printed = self.call("add_code_after_line", path, "\nX\udcff\n", "A")
        try:
            "\nX\udcff\n".encode(locale.getpreferredencoding(False))
        except UnicodeEncodeError as error:
            self.assertEqual(printed, f"An error occurred: {error}\n")
        self.assertEqual(self.read(), b"A\nB\n")
        self.assertEqual(file_identity(path), before)
        self.assert_folder_holds("index.html")

    def test_read_only_file_is_refused_as_a_rewrite_in_place_would_be(self):
        if os.geteuid() == 0:
            self.skipTest("file permissions do not stop root; covered by LoadWithoutPermissionOverride")
        path = self.write(b"A\nB\n")
        os.chmod(path, 0o444)
        printed = self.call("add_code_after_line", path, "\nX\n", "A")
        self.assertEqual(printed, f"An error occurred: [Errno 13] Permission denied: {path!r}\n")
        self.assertEqual(self.read(), b"A\nB\n")
        self.assert_folder_holds("index.html")

    def test_long_anchor_is_reported_whole(self):
        path = self.write(b"A\nB\n")
        target_line = "<" + "m" * 6000 + "> "
        printed = self.call("add_code_after_line", path, "\nX\n", target_line)
        self.assertEqual(printed, f"Target line '{target_line}' not found in file. Code not added.\n")

    def test_anchor_is_reported_as_given(self):
        path = self.write(b"A\nB\n")
        for target_line in ["\0A", "A\udcff", "\n\n", "'"]:
            with self.subTest(target_line=target_line):
                printed = self.call("add_code_after_three_lines", path, "X\n", target_line)
                self.assertEqual(printed, f"Target line '{target_line}' not found in file. Code not added.\n")

    def test_nothing_printed_without_stdout(self):
        path = self.write(b"A\nB\n")
        with contextlib.redirect_stdout(None):
            self.assertIsNone(installer.add_code_after_line(path, "\nX\n", "C"))
            self.assertIsNone(installer.add_code_after_line(os.path.join(self.folder, "none"), "\nX\n", "C"))

    def test_failing_output_is_itself_reported(self):
        class FullOnce:
            def __init__(self):
                self.written = []

            def write(self, text):
                if not self.written:
                    self.written.append(None)
                    raise OSError("output is full")
                self.written.append(text)

        out = FullOnce()
        path = self.write(b"A\nB\n")
        with contextlib.redirect_stdout(out):
            installer.add_code_after_line(path, "\nX\n", "C")
        self.assertEqual("".join(out.written[1:]), "An error occurred: output is full\n")

    def test_interruption_and_exit_pass_through(self):
        for request in (KeyboardInterrupt, SystemExit):
            class Interrupting:
                def write(self, text):
                    raise request()

            path = self.write(b"A\nB\n")
            with self.subTest(request=request.__name__):
                with contextlib.redirect_stdout(Interrupting()):
                    with self.assertRaises(request):
                        installer.add_code_after_line(path, "\nX\n", "C")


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


def module_folder(folder, index_html=None):
    """Puts a copy of the built module, and index_html if given, into folder."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(MODULE_FILE, folder)
    if index_html is not None:
        with open(os.path.join(folder, "index.html"), "wb") as file:
            file.write(index_html)
    return folder


SHOW_MODULE = textwrap.dedent("""
    import Add_strategy_Velmora as installer
    print("base_path", installer.base_path)
    print("file_path_html", installer.file_path_html)
    print("code1", repr(installer.code1))
    print("operations", [callable(getattr(installer, name)) for name in
                         ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")])
""")


def shown(base_path):
    return (f"base_path {base_path}\n"
            f"file_path_html {os.path.join(base_path, 'index.html')}\n"
            f"code1 {chr(10) + VELMORA_OPTION + chr(10)!r}\n"
            f"operations [True, True, True]\n")


class Load(FolderTestCase):
    def load(self, code=SHOW_MODULE, *, path, cwd=None, env=None):
        result = run_python(code, path=path, cwd=cwd or self.folder, env=env)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.returncode, 0)
        return result.stdout

    def test_registers_beside_the_module(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        printed = self.load(path=(lib,))
        self.assertEqual(printed, shown(lib))
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
        self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))

    def test_base_path_is_made_absolute(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        printed = self.load(path=("lib",), cwd=self.folder)
        self.assertEqual(printed, shown(lib))
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))

    def test_frozen_host_registers_in_its_bundle(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        bundle = os.path.join(self.folder, "bundle")
        site = os.path.join(self.folder, "site")
        os.makedirs(bundle)
        os.makedirs(site)
        with open(os.path.join(bundle, "index.html"), "wb") as file:
            file.write(INDEX_HTML.encode())
        with open(os.path.join(site, "sitecustomize.py"), "w") as file:
            file.write(f"import sys\nsys._MEIPASS = {bundle!r}\n")
        printed = self.load(path=(site, lib))
        self.assertEqual(printed, shown(bundle))
        with open(os.path.join(bundle, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), INDEX_HTML.encode())

    def test_frozen_bundle_set_before_the_import(self):
        lib = module_folder(os.path.join(self.folder, "lib"))
        bundle = os.path.join(self.folder, "bundle")
        os.makedirs(bundle)
        with open(os.path.join(bundle, "index.html"), "wb") as file:
            file.write(INDEX_HTML.encode())
        printed = self.load(f"import sys\nsys._MEIPASS = {bundle!r}\n" + SHOW_MODULE, path=(lib,))
        self.assertEqual(printed, shown(bundle))
        with open(os.path.join(bundle, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
        self.assertEqual(sorted(os.listdir(lib)), [MODULE_FILE_NAME])

    def test_missing_index_html_is_reported_and_the_module_loads(self):
        lib = module_folder(os.path.join(self.folder, "lib"))
        printed = self.load(path=(lib,))
        missing = os.path.join(lib, "index.html")
        self.assertEqual(printed, f"An error occurred: [Errno 2] No such file or directory: {missing!r}\n"
                         + shown(lib))
        self.assertEqual(sorted(os.listdir(lib)), [MODULE_FILE_NAME])

    def test_anchor_without_its_blank_does_not_match(self):
        content = INDEX_HTML.replace(ANCHOR, ANCHOR.rstrip()).encode()
        lib = module_folder(os.path.join(self.folder, "lib"), content)
        printed = self.load(path=(lib,))
        self.assertEqual(printed, f"Target line '{ANCHOR}' not found in file. Code not added.\n" + shown(lib))
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), content)

    def test_undecodable_index_html_is_reported_and_left_whole(self):
        content = b"\xff" + INDEX_HTML.encode()
        lib = module_folder(os.path.join(self.folder, "lib"), content)
        try:
            with open(os.path.join(lib, "index.html")) as file:
                file.read()
        except UnicodeDecodeError as error:
            expected = f"An error occurred: {error}\n"
        else:
            self.skipTest(f"{locale.getpreferredencoding(False)} decodes every byte")
        self.assertEqual(self.load("import Add_strategy_Velmora", path=(lib,)), expected)
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), content)
        self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))

    def test_two_processes_give_two_lines(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        for _ in range(2):
            self.assertEqual(self.load("import Add_strategy_Velmora", path=(lib,)), "")
        expected = INDEX_HTML.replace(ANCHOR + "\n", ANCHOR + "\n" + 2 * (VELMORA_OPTION + "\n"))
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(expected))

    def test_only_the_first_anchor_line_and_only_index_html(self):
        content = (INDEX_HTML + INDEX_HTML).encode()
        lib = module_folder(os.path.join(self.folder, "lib"), content)
        with open(os.path.join(lib, "other.html"), "wb") as file:
            file.write(content)
        self.assertEqual(self.load("import Add_strategy_Velmora", path=(lib,)), "")
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED + INDEX_HTML))
        with open(os.path.join(lib, "other.html"), "rb") as file:
            self.assertEqual(file.read(), content)

    def test_line_ends_come_back_as_the_platforms(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.replace("\n", "\r\n").encode())
        self.assertEqual(self.load("import Add_strategy_Velmora", path=(lib,)), "")
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))

    def test_loading_again_in_a_process_inserts_nothing(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        code = textwrap.dedent("""
            import importlib, sys
            import Add_strategy_Velmora as first
            del sys.modules["Add_strategy_Velmora"]
            import Add_strategy_Velmora as second
            print(second is first)
            print(importlib.reload(second) is first)
            print(importlib.import_module("Add_strategy_Velmora") is first)
        """)
        self.assertEqual(self.load(code, path=(lib,)), "True\nTrue\nTrue\n")
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))

    def test_loading_again_leaks_nothing(self):
        lib = module_folder(os.path.join(self.folder, "lib"))
        code = textwrap.dedent("""
            import gc, sys, tracemalloc
            tracemalloc.start()
            import Add_strategy_Velmora

            def load_again(times):
                for _ in range(times):
                    del sys.modules["Add_strategy_Velmora"]
                    import Add_strategy_Velmora

            load_again(100)
            gc.collect()
            before = len(tracemalloc.take_snapshot().traces)
            load_again(1000)
            gc.collect()
            print(len(tracemalloc.take_snapshot().traces) - before < 200)
        """)
        printed = self.load(code, path=(lib,))
        self.assertTrue(printed.endswith("True\n"), printed)

    def test_failure_before_the_insertion_fails_the_load(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        code = "import sys\nsys._MEIPASS = 42\nimport Add_strategy_Velmora\n"
        result = run_python(code, path=(lib,), cwd=self.folder)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertIn("TypeError", result.stderr.splitlines()[-1])
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), INDEX_HTML.encode())

    def test_other_interpreters_are_refused(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        code = textwrap.dedent("""
            import sys
            try:
                import _testcapi
                import _xxsubinterpreters
            except ImportError:
                print("no subinterpreters")
                raise SystemExit
            load = "import Add_strategy_Velmora"
            isolated = _xxsubinterpreters.create()
            try:
                _xxsubinterpreters.run_string(isolated, load)
            except _xxsubinterpreters.RunFailedError as error:
                print("isolated:", error)
            legacy = (f"import sys; sys.path.insert(0, {sys.path[1]!r})\\n"
                      "try:\\n"
                      "    import Add_strategy_Velmora\\n"
                      "except ImportError as error:\\n"
                      "    print('legacy:', error)\\n")
            _testcapi.run_in_subinterp(legacy)
            import Add_strategy_Velmora
            _testcapi.run_in_subinterp(legacy)
        """)
        printed = self.load(code, path=(lib,))
        if printed == "no subinterpreters\n":
            self.skipTest("this runtime was built without its test modules")
        refused = "legacy: Add_strategy_Velmora can be loaded only in the main interpreter\n"
        self.assertEqual(printed, "isolated: <class 'ImportError'>: module Add_strategy_Velmora does not support "
                                  "loading in subinterpreters\n" + refused + refused)
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))


def _deny_permission_override():
    # Runs in the child before exec: take the capabilities that let root
    # ignore file permissions out of its bounding set, so that the new
    # program never has them.
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop = 24
    for capability in (1, 2, 3):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "cannot drop a capability")


class LoadWithoutPermissionOverride(FolderTestCase):
    """Loads in a process that file permissions stop, even when tests run as root."""

    def run_limited(self, code, path):
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
        preexec = _deny_permission_override if os.geteuid() == 0 else None
        try:
            return subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, env=environment,
                                  cwd=self.folder, preexec_fn=preexec, timeout=120)
        except subprocess.SubprocessError as error:
            self.skipTest(f"cannot start a process that file permissions stop: {error}")

    def setUp(self):
        super().setUp()
        probe = os.path.join(self.folder, "probe")
        os.makedirs(probe)
        os.chmod(probe, 0o555)
        self.addCleanup(os.chmod, probe, 0o755)
        result = self.run_limited(f"open({os.path.join(probe, 'new')!r}, 'w')", path=())
        if result.returncode == 0:
            self.skipTest("file permissions do not stop this user here")

    def test_read_only_directory_gets_the_insertion_in_place(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        index_html = os.path.join(lib, "index.html")
        before = os.stat(index_html)
        os.chmod(lib, 0o555)
        self.addCleanup(os.chmod, lib, 0o755)
        result = self.run_limited("import Add_strategy_Velmora", path=(lib,))
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout, "")
        with open(index_html, "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
        self.assertEqual(os.stat(index_html).st_ino, before.st_ino)
        self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))

    def test_read_only_file_is_refused_and_left_whole(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        index_html = os.path.join(lib, "index.html")
        os.chmod(index_html, 0o444)
        result = self.run_limited("import Add_strategy_Velmora", path=(lib,))
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout, f"An error occurred: [Errno 13] Permission denied: {index_html!r}\n")
        with open(index_html, "rb") as file:
            self.assertEqual(file.read(), INDEX_HTML.encode())
        self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))

def xattrs(path):
    """The extended attributes of the file at path (access lists included), by name."""
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


# The child that runs one insertion where file permissions apply: loaded
# over an empty bundle, then add_code_after_line(path, "\nX\n", "A").
INSERT_ONCE = textwrap.dedent("""
    import contextlib, io, sys, tempfile
    with tempfile.TemporaryDirectory() as bundle, contextlib.redirect_stdout(io.StringIO()):
        sys._MEIPASS = bundle
        import Add_strategy_Velmora
        del sys._MEIPASS
    Add_strategy_Velmora.add_code_after_line(sys.argv[1], "\\nX\\n", "A")
""")

# A file name that leaves no room for a copy's longer name beside it.
LONG_NAME = 250

# Users and groups that exist only as numbers; the files of "another user".
OTHER_USER, STICKY_OWNER, ACL_USER = 4242, 4243, 4244


class KeptIdentity(FolderTestCase):
    """Where a rewrite through a copy would change which file the user has, the
    file is rewritten in place: the text is the one a rewrite in place gives,
    and the file keeps its inode or links, owner, mode and attributes.

    The insertion runs in a child that file permissions stop: as root, with
    every capability dropped; as another user, as that user.
    """

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o755)
        self.prefix = []
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("setpriv is needed to drop root's permission override")
            self.prefix = [setpriv, "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all", "--"]
        probe = os.path.join(self.folder, "probe")
        os.makedirs(probe)
        os.chmod(probe, 0o555)
        self.addCleanup(os.chmod, probe, 0o755)
        result = self.run_child("-c", f"open({os.path.join(probe, 'new')!r}, 'w')")
        if result.returncode == 0:
            self.skipTest("file permissions do not stop the child here")

    def run_child(self, *args):
        environment = dict(os.environ, PYTHONPATH=MODULE_DIR)
        return subprocess.run(self.prefix + [PYTHON, *args], capture_output=True, text=True, env=environment,
                              cwd=self.folder, timeout=120)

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
        ("read_only_directory", True),
        ("sticky_directory", True),
        ("hard_link", True),
        ("writable_through_its_group", True),
        ("extended_attribute", False),
        ("access_list", False),
        ("inherited_access_list", False),
        ("bind_mounted", True),
        ("fifo_with_a_reader", True),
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


# Eight children that each wait for the others before they load the module.
LOAD_TOGETHER = textwrap.dedent("""
    import os, sys
    ready, go = int(sys.argv[1]), int(sys.argv[2])
    os.write(ready, b"r")
    os.read(go, 1)
    import Add_strategy_Velmora
""")


class ConcurrentLoads(FolderTestCase):
    def test_eight_loads_at_once_give_eight_lines(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        ready_read, ready_write = os.pipe()
        go_read, go_write = os.pipe()
        environment = dict(os.environ, PYTHONPATH=lib)
        children = [subprocess.Popen([PYTHON, "-c", LOAD_TOGETHER, str(ready_write), str(go_read)],
                                     pass_fds=(ready_write, go_read), env=environment, cwd=self.folder,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    for _ in range(8)]
        os.close(ready_write)
        os.close(go_read)
        waiting = b""
        while len(waiting) < 8:
            more = os.read(ready_read, 8)
            self.assertTrue(more, "a child ended before the start")
            waiting += more
        os.write(go_write, b"g" * 8)
        os.close(go_write)
        os.close(ready_read)
        for child in children:
            out, err = child.communicate(timeout=120)
            self.assertEqual((child.returncode, out, err), (0, "", ""))
        expected = INDEX_HTML.replace(ANCHOR + "\n", ANCHOR + "\n" + 8 * (VELMORA_OPTION + "\n"))
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), platform_text(expected))
        self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))


class FrozenHost(FolderTestCase):
    """A freezer bundles what the host's Python code imports, never what a
    module imports from C: without tempfile or a locking module the insertion
    is still made."""

    def test_loads_without_tempfile_or_fcntl(self):
        for missing in (("tempfile",), ("fcntl",), ("tempfile", "fcntl")):
            with self.subTest(missing=missing):
                lib = module_folder(os.path.join(self.folder, "-".join(missing)), INDEX_HTML.encode())
                code = "import sys\n" + "".join(f"sys.modules[{name!r}] = None\n" for name in missing)
                result = run_python(code + "import Add_strategy_Velmora\n", path=(lib,), cwd=self.folder)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                with open(os.path.join(lib, "index.html"), "rb") as file:
                    self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
                self.assertEqual(sorted(os.listdir(lib)), sorted(["index.html", MODULE_FILE_NAME]))


# Tries the lock of the file at argv[1] without waiting, from another process.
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
                        installer.add_code_after_line(path, "\nX\n", "A")
                for fd in kept_open:
                    self.addCleanup(real_close, fd)
                self.assertEqual(len(kept_open), 1)
                self.assertEqual(self.lock_state(path), "free")
                # A second insertion, in this process, takes the lock and lands.
                self.assertEqual(self.call("add_code_after_line", path, "\nY\n", "A"), "")
                self.assertEqual(self.read(), platform_text("A\nY\n" + "X\n" * inserted + "B\n"))
                self.assert_folder_holds("index.html")

    def test_a_load_beside_a_held_lock_goes_on_without_it(self):
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        index_html = os.path.join(lib, "index.html")
        holder = subprocess.Popen([PYTHON, "-c", HOLD_LOCK, index_html], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 120)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        # The load waits out its bound, then edits the file unlocked.
        result = run_python("import Add_strategy_Velmora", path=(lib,), cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(holder.poll(), None, "the lock was not held all along")
        with open(index_html, "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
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


# A load that kills itself once its copy is written, at the copy's sync.
KILLED_WHILE_WRITING = textwrap.dedent("""
    import os, signal
    os.fsync = lambda fd: os.kill(os.getpid(), signal.SIGKILL)
    import Add_strategy_Velmora
""")

COPY_NAME = re.compile(r"\.index\.html\.[0-9a-f]{16}\.tmp")

# A load that kills itself halfway through the rewrite of the file in place,
# its second write: the first is that of its journal.
KILLED_WHILE_REWRITING = textwrap.dedent("""
    import os, signal
    real_write = os.write
    writes = []

    def write(fd, data):
        writes.append(fd)
        if len(writes) == 2:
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


class RegisterStrategy(FolderTestCase):
    def test_registers_in_a_copy_of_the_sample(self):
        code = (f"import sys\nsys.path.insert(0, {SESSION_DIR!r})\nimport register_strategy\n"
                f"register_strategy.run({MODULE_DIR!r}, {self.folder!r})\n")
        result = run_python(code, path=())
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.returncode, 0)
        index_html = os.path.join(self.folder, "index.html")
        self.assertIn(index_html, result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], VELMORA_OPTION)
        with open(os.path.join(SESSION_DIR, "sample_index.html"), "rb") as file:
            sample = file.read().decode()
        with open(index_html, "rb") as file:
            self.assertEqual(file.read(), platform_text(sample.replace(ANCHOR + "\n", ANCHOR + "\n" + VELMORA_OPTION + "\n")))


if __name__ == "__main__":
    unittest.main()
