"""The installer's load: each runs in a fresh interpreter over a temporary
folder, since a load edits index.html once per process."""

import ctypes
import locale
import os
import subprocess
import textwrap
import unittest

from installer_fixtures import (ANCHOR, INDEX_HTML, INDEX_HTML_REGISTERED, MODULE_FILE_NAME, SESSION_DIR,
                                VELMORA_OPTION, FolderTestCase, module_folder, platform_text)
from support import MODULE_DIR, PYTHON, run_python, start_together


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

    def test_bundle_that_cannot_be_read_fails_the_load_and_edits_nothing(self):
        # Only a sys without _MEIPASS means "not frozen", as getattr(sys,
        # "_MEIPASS", here) reads it; a lookup that fails otherwise must not
        # send the edit to the page beside the module.
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        code = textwrap.dedent("""
            import sys, types
            class Sys(types.ModuleType):
                @property
                def _MEIPASS(self):
                    raise MemoryError("no room for the bundle's path")
            real = sys.modules["sys"]
            sys.modules["sys"] = Sys("sys")
            try:
                import Add_strategy_Velmora
            except MemoryError as error:
                print("MemoryError", error)
            finally:
                sys.modules["sys"] = real
        """)
        self.assertEqual(self.load(code, path=(lib,)), "MemoryError no room for the bundle's path\n")
        with open(os.path.join(lib, "index.html"), "rb") as file:
            self.assertEqual(file.read(), INDEX_HTML.encode())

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

    def test_read_only_directory_still_gets_the_line(self):
        # No copy and no journal can be written beside the page: the load
        # rewrites it in place unguarded, as a plain rewrite would.
        lib = module_folder(os.path.join(self.folder, "lib"), INDEX_HTML.encode())
        index_html = os.path.join(lib, "index.html")
        os.chmod(lib, 0o555)
        self.addCleanup(os.chmod, lib, 0o755)
        result = self.run_limited("import Add_strategy_Velmora", path=(lib,))
        self.assertEqual((result.stdout, result.stderr), ("", ""))
        with open(index_html, "rb") as file:
            self.assertEqual(file.read(), platform_text(INDEX_HTML_REGISTERED))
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
        environment = dict(os.environ, PYTHONPATH=lib)
        children = start_together([[PYTHON, "-c", LOAD_TOGETHER]] * 8, env=environment, cwd=self.folder,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
