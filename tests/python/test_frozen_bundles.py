"""The frozen-bundle recipe of docs/host-contract.md, "Freezing the host",
laid out as the freezer makes it: a onedir bundle, whose sys._MEIPASS is its
internal folder at every start, and a onefile program, unpacked afresh into
a new folder at every start. The host imports the modules with nothing on
sys.path but the runtime's library and the bundle, and only the modules
that the recipe bundles; the line must land in the bundled index.html and
nowhere else.
"""

import glob
import os
import re
import shutil
import sys
import tempfile
import textwrap
import unittest

from support import MODULE_DIR, STAND_INS, run_python

PAGE = os.path.join(os.environ["VELMORA_SOURCE_DIR"], "docs", "host-contract.md")
SAMPLE_PAGE = os.environ["VELMORA_SAMPLE_INDEX_HTML"]
ANCHOR = '<option value="Marvessa">Marvessa</option> '
OPTION = " " * 44 + '<option value="Velmora">Velmora</option>'

# The host's main script, started as the bootloader starts it: frozen, with
# sys._MEIPASS set and only the bundle and the runtime's library on sys.path.
# It prints what the modules imported themselves, and the page the installer
# edited.
START = textwrap.dedent("""
    import builtins, sys
    meipass = sys.argv[1]
    sys.frozen, sys._MEIPASS = True, meipass
    sys.path[:] = [entry for entry in sys.path
                   if entry.startswith(sys.base_prefix) and "site-packages" not in entry] + [meipass]
    requested, depth = [], [0]
    real_import = builtins.__import__
    def recording_import(name, *args, **kwargs):
        if depth[0] == 1:  # what the two modules ask for, not what those modules import in turn
            requested.append(name)
        depth[0] += 1
        try:
            return real_import(name, *args, **kwargs)
        finally:
            depth[0] -= 1
    builtins.__import__ = recording_import
    with open(sys.argv[2]) as script:
        exec(compile(script.read(), sys.argv[2], "exec"))
    builtins.__import__ = real_import
    print(sorted(set(requested)))
""")
HOST_SCRIPT = textwrap.dedent("""
    import Add_strategy_Velmora
    import Velmora
    print(Add_strategy_Velmora.file_path_html)
    print(Velmora.Velmora_Simulator(1, 100, 20, 50))
""")


def recipe():
    """The recipe's hidden imports and where --add-data puts index.html, as the page gives them."""
    text = open(PAGE, encoding="utf-8").read()
    section = text[text.index("## Freezing the host"):]
    command = re.search(r"^ +pyinstaller --onedir .*?host\.py$", section, re.MULTILINE | re.DOTALL).group(0)
    hidden = set(re.findall(r"--hidden-import (\S+?)`?(?=\s)", section))
    data = dict(item.split(":") for item in re.findall(r"--add-data (\S+)", command))
    return hidden, data


def snapshot(root):
    """{path: content} of every file under root."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                files[path] = file.read()
    return files


def with_option(page):
    """The page with the Velmora option after its first anchor line."""
    lines = page.splitlines(keepends=True)
    at = next(number for number, line in enumerate(lines) if ANCHOR in line)
    return "".join(lines[:at + 1] + [OPTION + "\n"] + lines[at + 1:])


class FrozenBundles(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = scratch.name
        self.hidden, self.data = recipe()
        with open(SAMPLE_PAGE, encoding="utf-8") as file:
            self.page = file.read()
        # Where the host is started from, and the host's own folder: each
        # with a page of its own that must stay as it is.
        self.cwd = os.path.join(self.root, "cwd")
        os.makedirs(self.cwd)
        shutil.copy(SAMPLE_PAGE, os.path.join(self.cwd, "index.html"))

    def bundle(self, folder):
        """The bundle's internal folder, filled as the recipe fills it."""
        os.makedirs(folder)
        for module in ("Velmora", "Add_strategy_Velmora"):
            (built,) = [path for path in glob.glob(os.path.join(MODULE_DIR, module + ".*"))
                        if not path.endswith(".pyi")]
            shutil.copy(built, folder)
        # The host's modules that the recipe names; the runtime's own come from its library.
        for name in self.hidden:
            if os.path.exists(os.path.join(STAND_INS, name + ".py")):
                shutil.copy(os.path.join(STAND_INS, name + ".py"), folder)
        self.assertEqual(self.data, {"index.html": "."})
        shutil.copy(SAMPLE_PAGE, os.path.join(folder, self.data["index.html"], "index.html"))
        with open(os.path.join(folder, "host.py"), "w") as file:
            file.write(HOST_SCRIPT)
        return folder

    def start(self, meipass):
        """One start of the frozen host; checks what the modules imported against the recipe."""
        done = run_python(f"import sys; sys.argv[1:] = {[meipass, os.path.join(meipass, 'host.py')]!r}\n" + START,
                          path=(), cwd=self.cwd, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        edited, answer, requested = done.stdout.splitlines()
        self.assertEqual(edited, os.path.join(meipass, "index.html"))
        self.assertIn(answer, ("yes", "no"))
        # A module compiled into the runtime (sys, time) is in every bundle.
        for name in set(eval(requested)) - set(sys.builtin_module_names):
            with self.subTest(imported=name):
                self.assertTrue(name in self.hidden or name.rpartition(".")[0] in self.hidden,
                                f"{name} is imported by a module but is no hidden import of the recipe")

    def assert_only_page_changed(self, before, page, lines):
        after = snapshot(self.root)
        self.assertEqual(sorted(after), sorted(before), "a file was made or removed")
        changed = [path for path in after if after[path] != before[path]]
        self.assertEqual(changed, [page])
        text = after[page].decode()
        self.assertEqual(text.count(OPTION), lines)
        expected = self.page
        for _ in range(lines):
            expected = with_option(expected)
        self.assertEqual(text, expected)

    def test_onedir_edits_the_page_in_its_internal_folder_and_adds_a_line_per_start(self):
        program = os.path.join(self.root, "dist", "Host")
        meipass = self.bundle(os.path.join(program, "_internal"))
        shutil.copy(SAMPLE_PAGE, os.path.join(program, "index.html"))  # beside the program: not the bundle's
        before = snapshot(self.root)
        self.start(meipass)
        self.assert_only_page_changed(before, os.path.join(meipass, "index.html"), 1)
        self.start(meipass)
        self.assert_only_page_changed(before, os.path.join(meipass, "index.html"), 2)

    def test_onefile_edits_the_fresh_copy_of_each_start_and_never_the_program(self):
        packed = self.bundle(os.path.join(self.root, "packed"))  # what the program holds
        temporary = os.path.join(self.root, "tmp")
        os.makedirs(temporary)
        for start in range(2):
            with self.subTest(start=start + 1):
                before = snapshot(self.root)
                meipass = tempfile.mkdtemp(prefix="_MEI", dir=temporary)
                os.rmdir(meipass)
                shutil.copytree(packed, meipass)
                unpacked = snapshot(self.root)
                self.start(meipass)
                self.assert_only_page_changed(unpacked, os.path.join(meipass, "index.html"), 1)
                shutil.rmtree(meipass)  # the program removes its folder at exit
                self.assertEqual(snapshot(self.root), before)


if __name__ == "__main__":
    unittest.main()
