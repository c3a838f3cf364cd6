"""The real error box of an "Instant Roulette" table, on a virtual X display.

A fresh interpreter plays on "Instant Roulette" with the real tkinter, the
real time.sleep and the real os._exit. The box is found on the display by
its window name; its title and message are read from the dialog's own
widgets through Tk's send command, which reaches the other process's Tk
over the X server. It is dismissed with the Return key, as a user would,
and the process must then end with status 0 after the one-second pause.
"""

import json
import os
import shutil
import subprocess
import textwrap
import time
import unittest

from support import MODULE_DIR, PYTHON, STAND_INS, plain_environment, skip_for_missing_tool

# Every pause of the play is told on stderr, then made by the real time.sleep.
PLAY = textwrap.dedent("""
    import sys, time
    real_sleep = time.sleep
    def sleep(seconds):
        print("pause", seconds, file=sys.stderr, flush=True)
        real_sleep(seconds)
    time.sleep = sleep
    import Velmora
    Velmora.Velmora_Strategy("Stake", "Instant Roulette", "USD", 1, 100, 20, 50, None, "a@b.c", "v", True)
    print("returned", flush=True)
""")

# Asks the other Tk application on the display about its windows. Tk names
# the box of a message box over "." `.__tk__messagebox`, its text `.msg`.
PROBE = textwrap.dedent("""
    import json, tkinter
    root = tkinter.Tk()
    root.withdraw()
    me = root.tk.call("tk", "appname")
    others = [name for name in root.tk.call("winfo", "interps") if name != me]
    ask = lambda script: str(root.tk.call("send", others[0], script))
    box = ".__tk__messagebox"
    print(json.dumps({
        "applications": len(others),
        "title": ask(f"wm title {box}"),
        "message": ask(f"{box}.msg cget -text"),
        "icon": ask(f"{box}.bitmap cget -image"),
        "root": ask("wm state ."),
    }))
""")

class RealErrorBox(unittest.TestCase):
    def setUp(self):
        missing = [tool for tool in ("Xvfb", "xdotool") if shutil.which(tool) is None]
        if missing:
            skip_for_missing_tool(f"no virtual display: {' and '.join(missing)} not installed")
        self.display = self.start_display()

    def start_display(self):
        read_end, write_end = os.pipe()
        try:
            server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp"], pass_fds=(write_end,), env=plain_environment(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        self.addCleanup(self.stop, server)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()  # empty when the server gave up
        if not number.isdigit():
            skip_for_missing_tool("no virtual display: Xvfb did not start")
        return ":" + number

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait()

    def tool(self, *args, check=True):
        return subprocess.run(list(args), capture_output=True, text=True, timeout=60, check=check,
                              env=plain_environment(DISPLAY=self.display))

    def wait_for_box(self, player):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            found = self.tool("xdotool", "search", "--name", "^Velmora$", check=False).stdout.split()
            if found:
                return found[0]
            if player.poll() is not None:
                break
            time.sleep(0.1)
        self.fail(f"no box appeared; the player said {player.communicate()}")

    def test_box_is_shown_then_the_process_ends_one_second_after_it_is_dismissed(self):
        environment = dict(os.environ, DISPLAY=self.display, PYTHONPATH=os.pathsep.join((MODULE_DIR, STAND_INS)))
        player = subprocess.Popen([PYTHON, "-c", PLAY], env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, player)
        box = self.wait_for_box(player)

        self.assertEqual(self.tool("xdotool", "getwindowname", box).stdout, "Velmora\n")
        seen = json.loads(self.tool(PYTHON, "-c", PROBE).stdout)
        self.assertEqual(seen, {"applications": 1, "title": "Velmora",
                                "message": "This strategy works only on live tables. ",
                                "icon": "::tk::icons::error", "root": "withdrawn"})
        self.assertIsNone(player.poll(), "the process went on without waiting for the user")

        self.tool("xdotool", "windowfocus", "--sync", box)
        dismissed = time.monotonic()
        self.tool("xdotool", "key", "Return")
        stdout, stderr = player.communicate(timeout=60)
        ended = time.monotonic() - dismissed

        self.assertEqual(player.returncode, 0, stderr)
        self.assertEqual(stdout, "")  # it never returned to its caller
        # One pause of one second after the box, then the exit at once: told
        # by the pauses themselves rather than by a clock that a busy machine slows.
        self.assertEqual([line for line in stderr.splitlines() if line.startswith("pause ")], ["pause 1.0"], stderr)
        self.assertGreaterEqual(ended, 0.95)


if __name__ == "__main__":
    unittest.main()
