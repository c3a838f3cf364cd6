"""The installer on the emulated Windows runtime beside programs that open
every file of the page's folder for a moment, as scanners, indexers and sync
tools do on every Windows desktop: one without delete sharing, so that the
file cannot be removed or renamed meanwhile, and one with it. Under each,
loads in a row and loads at once each add their line, and a reader of the
page never fails.
"""

import ast
import os
import subprocess
import unittest

import emulated_windows
from installer_fixtures import INDEX_HTML
from support import PYTHON, start_together
from test_windows_emulated_installer import LOAD, WindowsTestCase, registered

# Opens each file of the folder argv[1] in turn for about 10 ms, with delete
# sharing when argv[2] is "sharing delete", and reads the page whole each
# time, until its standard input ends; then prints how many rounds it made
# and the reads that failed. Its first line says it has begun.
SCANNER = emulated_windows.PREAMBLE + """\
import os, sys, threading, time
folder, sharing = sys.argv[1], sys.argv[2] == "sharing delete"
opening = emulated_windows.open_sharing_delete if sharing else os.open
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
rounds, failed = 0, []
print("begun", flush=True)
while not stop.is_set():
    for name in os.listdir(folder):
        try:
            fd = opening(os.path.join(folder, name), os.O_RDONLY)
        except FileNotFoundError:
            continue
        except OSError as error:
            if name == "index.html":
                failed.append(repr(error))
            continue
        try:
            if name == "index.html":
                os.lseek(fd, 0, os.SEEK_SET)
                while os.read(fd, 1 << 16):
                    pass
        except OSError as error:
            failed.append(repr(error))
        time.sleep(0.01)
        os.close(fd)
    rounds += 1
print(repr((rounds, failed)), flush=True)
"""

IN_A_ROW, AT_ONCE = 100, 30


class BriefLocks(WindowsTestCase):
    def test_loads_beside_a_scanner_each_add_their_line(self):
        for how in ("without delete sharing", "sharing delete"):
            with self.subTest(scanner=how):
                for name in os.listdir(self.bundle):
                    os.remove(os.path.join(self.bundle, name))
                self.write_page(INDEX_HTML.encode())
                scanner = subprocess.Popen([PYTHON, "-c", SCANNER, self.bundle, how], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, env=self.environment, text=True)
                try:
                    self.assertEqual(scanner.stdout.readline(), "begun\n")
                    self.loads_each_add_their_line(scanner)
                finally:
                    scanner.kill()
                    scanner.communicate(timeout=120)

    def loads_each_add_their_line(self, scanner):
        for _ in range(IN_A_ROW):
            self.assertEqual(self.load(), (0, "", ""))
        code = LOAD.replace("import Add_strategy_Velmora\n",
                            "import os\nos.write(int(sys.argv[2]), b'r')\nos.read(int(sys.argv[3]), 1)\n"
                            "import Add_strategy_Velmora\n")
        loads = start_together([[PYTHON, "-c", code, self.bundle]] * AT_ONCE, env=self.environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for load in loads:
            out, err = load.communicate(timeout=300)
            self.assertEqual((load.returncode, out, err), (0, "", ""))
        out, _ = scanner.communicate(timeout=120)
        rounds, failed = ast.literal_eval(out)
        self.assertGreater(rounds, 0)
        self.assertEqual(failed, [])
        self.assertEqual(self.page(), registered(INDEX_HTML, IN_A_ROW + AT_ONCE))
        self.assert_bundle_holds("index.html")


if __name__ == "__main__":
    unittest.main()
