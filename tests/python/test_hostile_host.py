"""The strategy module under a hostile host: arguments that lose their last
outside reference while the play runs, and Ctrl+C while the host's
operations run no Python code.

Each case runs in a child interpreter, so that a crash or a hang fails the
case and not the suite.
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import unittest

from support import MODULE_DIR, PYTHON, STAND_INS

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, os.pardir, "reference")


def child(code):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, STAND_INS, HERE, REFERENCE]))
    return subprocess.Popen([PYTHON, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=environment)


# A C-level caller: PyObject_Call(entry_point, (), keywords), where the
# keyword dict holds the only references to the argument objects, which are
# made afresh so that nothing else keeps them. Host code clears the dict
# and runs the collector in the middle of the call.
C_LEVEL_CALLER = """
    import ctypes, gc, json, random
    import Corvanto, Velmora

    PyObject_Call = ctypes.pythonapi.PyObject_Call
    PyObject_Call.restype = ctypes.py_object
    PyObject_Call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]

    def fresh(text):
        return "".join(list(text))

    def clearing(operation, keywords):
        def cleared(*args):
            keywords.clear()
            gc.collect()
            return operation(*args)
        return cleared
"""


class ArgumentsKeptAlive(unittest.TestCase):
    def run_child(self, code):
        process = child(textwrap.dedent(C_LEVEL_CALLER) + textwrap.dedent(code))
        out, err = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 0, err)
        return out

    def test_live_play_holds_its_arguments(self):
        out = self.run_child("""
            from live_table import ScriptedTable, live_host, describe
            table = ScriptedTable([17, 25], combination=lambda stake: {stake: 1})
            keywords = dict(casino=fresh("Stake"), table=fresh("Lightning Roulette"), currency=fresh("USD"),
                            base_unit=float("1.0"), initial_balance=float("100.0"), goal=float("20.0"),
                            max_loss=float("50.0"), number=object(), to_addr=fresh("player@example.com"),
                            version=fresh("v2"), liveStats=False)
            table.max_bets = clearing(table.max_bets, keywords)
            with live_host(table):
                PyObject_Call(Velmora.Velmora_Strategy, (), keywords)
            print(json.dumps({"keywords": len(keywords), "record": table.calls("save_data")[0][0][1:8],
                              "mail": table.calls("send_email")[0]}))
        """)
        self.assertEqual(json.loads(out), {
            "keywords": 0,
            "record": ["Stake", "Velmora", ["float", 1.0], ["float", 100.0], ["float", 20.0], ["float", 133.0],
                       "Won"],
            "mail": ["Stake", "Lightning Roulette", "player@example.com", "Won", "USD", ["float", 1.0],
                     ["float", 100.0], ["float", 133.0], ["float", 20.0], "1 s", "Velmora"],
        })

    def test_base_unit_search_holds_its_arguments(self):
        out = self.run_child("""
            import velmora_reference
            candidates = lambda *args: [0.5, 1, 5]
            keywords = dict(casino=fresh("Stake"), table=fresh("Lightning Roulette"), currency=fresh("USD"),
                            initial_balance=float("100.0"), goal=float("20.0"), max_loss=float("50.0"))
            Corvanto.get_base_units = clearing(candidates, keywords)
            random.seed(5)
            module = PyObject_Call(Velmora.Velmora_Optimal_Base_Unit, (), keywords)
            random.seed(5)
            reference = velmora_reference.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD",
                                                                    100.0, 20.0, 50.0)
            print(json.dumps({"keywords": len(keywords), "module": module, "reference": reference}))
        """)
        result = json.loads(out.splitlines()[-1])
        self.assertEqual(result["keywords"], 0)
        self.assertEqual(result["module"], result["reference"])


class CtrlC(unittest.TestCase):
    def test_interrupts_a_notice_light_that_runs_no_python_code(self):
        # is_light is max(casino, table), a non-empty text: the light never
        # goes out, and no Python code runs while the play waits for it. mute
        # runs once, on the first pass, and says that the wait has begun; the
        # message, told twice by C code, that only the wait is left.
        process = child("""
            import functools, sys, time
            import Corvanto, Velmora

            def mute(casino, table):
                print("waiting", flush=True)

            Corvanto.is_light = max
            Corvanto.mute = mute
            Corvanto.speak_message = functools.partial(print, "spoken", flush=True)
            time.sleep = abs
            Velmora.Velmora_Strategy("Stake", "Lightning Roulette", "USD", 1, 100, 20, 50, None,
                                     "player@example.com", "v2", False)
        """)
        try:
            self.assertEqual([process.stdout.readline() for _ in range(3)], ["waiting\n", "spoken\n", "spoken\n"])
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=300)
        finally:
            process.kill()
            process.wait()
        self.assertNotEqual(process.returncode, 0)
        self.assertIn("KeyboardInterrupt", err)


if __name__ == "__main__":
    unittest.main()
