"""The interpreter exits while entry points run in daemon threads.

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


if __name__ == "__main__":
    unittest.main()
