"""A virtual clock that stands in for time.sleep and time.time.

While installed, a sleep returns at once and moves the clock on by exactly
the time asked for, and every pause is kept in `pauses`, so a whole session
runs in a moment and its pacing can be checked value for value.
"""

import contextlib
import time

START = 1_700_000_000.0


class VirtualClock:
    def __init__(self, start=START, on_sleep=None):
        self.now = start
        self.start = start
        self.pauses = []
        # Called with the seconds of each pause, before the clock moves on.
        self.on_sleep = on_sleep

    def time(self):
        return self.now

    def sleep(self, seconds):
        if self.on_sleep is not None:
            self.on_sleep(seconds)
        self.pauses.append(seconds)
        self.now += seconds

    def advance(self, seconds):
        """Time that passes outside any pause, as while a host operation waits."""
        self.now += seconds

    @property
    def elapsed(self):
        return self.now - self.start

    @contextlib.contextmanager
    def installed(self):
        """Replaces time.sleep and time.time for everyone who looks them up on the time module."""
        real_sleep, real_time = time.sleep, time.time
        time.sleep, time.time = self.sleep, self.time
        try:
            yield self
        finally:
            time.sleep, time.time = real_sleep, real_time
