"""The installer's three operations on real files, called in this process."""

import contextlib
import locale
import os
import random
import unittest
import unittest.mock

from installer_fixtures import (ANCHOR, OPERATIONS, FolderTestCase, PathLike, file_identity, load_in_this_process,
                                platform_text)
from installer_reference import reference_add_code
from support import call_with, captured_stdout, python_refusal, refused_calls

setUpModule = load_in_this_process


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
        for operation, codes, expected in (
            ("add_code_after_two_lines", ("X\n", "X\n"), "A\nB\nX\nX\nC\nD\nE\n"),
            ("add_code_after_three_lines", ("X\n", "Y\n"), "A\nB\nC\nD\nY\nX\nE\n"),
        ):
            with self.subTest(operation):
                path = self.write(b"A\nB\nC\nD\nE\n")
                for code in codes:
                    self.call(operation, path, code, "A")
                self.assertEqual(self.read(), platform_text(expected))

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
                call_with(getattr(self.installer, operation), args, kwargs)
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

    def test_an_anchor_not_text_is_refused_in_an_empty_file_too(self):
        path = self.write(b"")
        self.assertEqual(self.call("add_code_after_line", path, "X\n", 3),
                         "An error occurred: 'in <string>' requires string as left operand, not int\n")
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
            self.assertIsNone(self.installer.add_code_after_line(path, "\nX\n", "C"))
            self.assertIsNone(self.installer.add_code_after_line(os.path.join(self.folder, "none"), "\nX\n", "C"))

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
            self.installer.add_code_after_line(path, "\nX\n", "C")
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
                        self.installer.add_code_after_line(path, "\nX\n", "C")


if __name__ == "__main__":
    unittest.main()
