"""The interpreter exits while entry points, or the installer's operations
and its load, run in daemon threads.

The runtime ends such a thread when it asks for the interpreter again after
the exit has begun, by unwinding the thread's stack through the module. The
process must end as plain Python code ends it: with status 0 and nothing on
standard error.
"""

import os
import subprocess
import tempfile
import textwrap
import unittest

from support import MODULE_DIR, PYTHON, STAND_INS

# Estimates, base-unit searches and live plays (on the virtual table, in
# virtual time) run over and over in daemon threads; the main thread ends
# once each of them is inside its entry point.
EXIT_DURING_CALLS = textwrap.dedent("""
    import threading
    import Corvanto, Percentages, Velmora
    from virtual_clock import VirtualClock

    inside = {name: threading.Event() for name in ("estimate", "search", "live")}

    def noting(operation):
        def call(*args):
            inside[threading.current_thread().name].set()
            return operation(*args)
        return call

    Percentages.spin_wheel = noting(Percentages.spin_wheel)
    Corvanto.max_bets = noting(Corvanto.max_bets)
    VirtualClock().installed().__enter__()

    def estimate():
        while True:
            Velmora.Velmora_Percentage(1, 100, 20, 50)

    def search():
        while True:
            Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 100, 20, 50)

    def live():
        while True:
            Velmora.Velmora_Strategy("Stake", "Lightning Roulette", "USD", 1, 100, 20, 50, None, "a@b.c", "v", False)

    for name, play in (("estimate", estimate), ("search", search), ("live", live)):
        threading.Thread(target=play, name=name, daemon=True).start()
    for event in inside.values():
        event.wait()
""")

RUNS = 20

# The installer's operations over and over in daemon threads, through a
# copy (a page of one name) and in place (a page of two names).
EXIT_DURING_INSTALLER_OPERATIONS = textwrap.dedent("""
    import os, random, sys, threading
    folder = sys.argv[1]
    sys._MEIPASS = folder  # no index.html there: the load inserts nothing
    import Add_strategy_Velmora
    pages = {}
    for name in ("through a copy", "in place"):
        pages[name] = os.path.join(folder, name + ".html")
        with open(pages[name], "w") as file:
            file.write("A\\nB\\n")
    os.link(pages["in place"], os.path.join(folder, "second name.html"))
    inside = {name: threading.Event() for name in pages}
    # Each thread is let go at a file call picked at random among its first
    # hundred: the exit then meets it inside an operation.
    calls = {name: random.randrange(100) for name in pages}

    def noted(event, args):
        name = threading.current_thread().name
        if name in calls and event.startswith(("open", "os.")):
            calls[name] -= 1
            if calls[name] < 0:
                inside[name].set()

    sys.addaudithook(noted)

    def insert():
        while True:
            Add_strategy_Velmora.add_code_after_line(pages[threading.current_thread().name], "\\nX\\n", "A")

    for name in pages:
        threading.Thread(target=insert, name=name, daemon=True).start()
    for event in inside.values():
        event.wait()
""")

# An import in a daemon thread that waits for the lock of the page, which
# the main thread holds until it ends.
EXIT_DURING_A_WAIT_FOR_THE_LOCK = textwrap.dedent("""
    import fcntl, os, sys, threading
    folder = sys.argv[1]
    page = os.path.join(folder, "index.html")
    with open(page, "w") as file:
        file.write('<option value="Marvessa">Marvessa</option> \\n')
    held = open(page, "rb")
    fcntl.flock(held.fileno(), fcntl.LOCK_EX)
    waiting = threading.Event()

    def noted(event, args):
        if event == "fcntl.flock":
            waiting.set()

    sys.addaudithook(noted)
    sys._MEIPASS = folder

    def load():
        import Add_strategy_Velmora

    threading.Thread(target=load, daemon=True).start()
    waiting.wait()
""")

INSTALLER_RUNS = 40


class ExitDuringCalls(unittest.TestCase):
    maxDiff = None

    def test_every_exit_is_clean(self):
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join((MODULE_DIR, STAND_INS)))
        # What an ended thread held is left to the exit, by the runtime for its
        # Python frames as by the module: the leak check of an instrumented
        # build would report it even for plain Python code. Memory errors are
        # still checked.
        if "ASAN_OPTIONS" in environment:
            environment["ASAN_OPTIONS"] += ":detect_leaks=0"
        with tempfile.TemporaryDirectory() as folder:
            # The reports of finished live plays go to the working folder.
            children = [subprocess.Popen([PYTHON, "-c", EXIT_DURING_CALLS], cwd=folder, env=environment,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                        for _ in range(RUNS)]
            ended = [(child.communicate(timeout=600)[1], child.returncode) for child in children]
        for stderr, status in ended:
            self.assertEqual((status, stderr), (0, ""))

    def test_every_exit_during_the_installer_is_clean(self):
        environment = dict(os.environ, PYTHONPATH=MODULE_DIR)
        if "ASAN_OPTIONS" in environment:
            environment["ASAN_OPTIONS"] += ":detect_leaks=0"
        for name, script in (("operations", EXIT_DURING_INSTALLER_OPERATIONS),
                             ("import waiting for the lock", EXIT_DURING_A_WAIT_FOR_THE_LOCK)):
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                ended = []
                # In batches, so that a busy machine is not asked for 40 processes at once.
                for batch in range(0, INSTALLER_RUNS, 10):
                    children = []
                    for run in range(batch, batch + 10):
                        folder = os.path.join(root, str(run))
                        os.mkdir(folder)
                        children.append(subprocess.Popen([PYTHON, "-c", script, folder], cwd=folder,
                                                         env=environment, stdout=subprocess.DEVNULL,
                                                         stderr=subprocess.PIPE, text=True))
                    ended += [(child.communicate(timeout=600)[1], child.returncode) for child in children]
                self.assertEqual(len(ended), INSTALLER_RUNS)
                for stderr, status in ended:
                    self.assertEqual((status, stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
