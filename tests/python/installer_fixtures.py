"""Shared fixtures of the installer's tests: the texts of index.html, a
temporary folder per test, a copy of the built module beside a page, and
journals as the installer writes them."""

import importlib.machinery
import locale
import os
import shutil
import struct
import subprocess
import tempfile
import textwrap
import unittest

from support import MODULE_DIR, PYTHON, captured_stdout, load_installer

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

JOURNAL = ".index.html.journal"
JOURNAL_MAGIC = b"Velmora journal\n"


def checksum(data):
    """FNV-1a over 64 bits, as the journal's trailer holds it."""
    state = 0xcbf29ce484222325
    for byte in data:
        state = ((state ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return state


def journal_of(old, new):
    """The journal that a rewrite of the text `old` into `new` writes first."""
    body = JOURNAL_MAGIC + struct.pack("<QQ", len(old), len(new)) + old + new
    return body + struct.pack("<Q", checksum(body))

installer = None


def load_in_this_process():
    """The setUpModule of a file whose tests call the operations in its own
    process: loading the module runs its installation once per process."""
    global installer
    installer = load_installer(first_load=True)


def platform_text(text):
    """The bytes a text file gets when `text` is written in text mode here."""
    return text.replace("\n", os.linesep).encode(locale.getpreferredencoding(False))


def file_identity(path):
    status = os.stat(path)
    return status.st_ino, status.st_mtime_ns, status.st_size

class FolderTestCase(unittest.TestCase):
    @property
    def installer(self):
        """The module as loaded in this process by load_in_this_process()."""
        return installer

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
            result = getattr(self.installer, operation)(*args, **kwargs)
        self.assertIsNone(result)
        return out.getvalue()

    def assert_folder_holds(self, *names):
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(names))

class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path

def module_folder(folder, index_html=None):
    """Puts a copy of the built module, and index_html if given, into folder."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(MODULE_FILE, folder)
    if index_html is not None:
        with open(os.path.join(folder, "index.html"), "wb") as file:
            file.write(index_html)
    return folder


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


class LimitedChildTestCase(FolderTestCase):
    """Runs children that file permissions stop, even when tests run as root:
    as root, with every capability dropped; as another user, as that user."""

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
        try:
            result = self.run_child("-c", f"open({os.path.join(probe, 'new')!r}, 'w')")
        finally:
            os.chmod(probe, 0o755)
            os.rmdir(probe)
        if result.returncode == 0:
            self.skipTest("file permissions do not stop the child here")

    def run_child(self, *args):
        environment = dict(os.environ, PYTHONPATH=MODULE_DIR)
        return subprocess.run(self.prefix + [PYTHON, *args], capture_output=True, text=True, env=environment,
                              cwd=self.folder, timeout=120)
