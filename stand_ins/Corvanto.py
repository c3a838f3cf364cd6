"""Stand-in for the host's Corvanto module: base units, and a virtual live table.

The base units come from small built-in tables. Everything else the host
does at a table is answered by the table in use: by default a VirtualTable,
a live roulette table in (virtual) time that spins a seeded wheel, records
every click and keeps the table's own account of the chips it was given.
`configure(...)` sets up a new virtual table; `use(table)` puts any object
with the same operations in its place.
"""

import contextlib
import email.message
import inspect
import json
import os
import random
import time

# Base units the host offers, by (casino, table, currency).
BASE_UNITS = {
    ("Stake", "Lightning Roulette", "USD"): [0.1, 0.2, 0.5, 1, 2, 5],
    ("Stake", "Lightning Roulette", "EUR"): [0.1, 0.2, 0.5, 1, 2],
    ("Stake_us", "Auto Roulette", "SC"): [0.1, 0.25, 0.5, 1],
    ("Evolution", "Immersive Roulette", "USD"): [0.5, 1, 2.5, 5, 10, 25],
}
DEFAULT_BASE_UNITS = [0.1, 0.5, 1, 5]


def get_base_units(casino, table, currency):
    return list(BASE_UNITS.get((casino, table, currency), DEFAULT_BASE_UNITS))


# The pockets of a single-zero wheel in wheel order.
WHEEL = [0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1, 20, 14, 31, 9,
         22, 18, 29, 7, 28, 12, 35, 3, 26]

# Chip values of the virtual table, smallest first.
CHIPS = (0.1, 0.5, 1, 2, 5, 10, 25, 100, 500)

# The fields of the record a play stores with save_data, in its order; the
# stored save_data.json names each.
RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "final_balance", "outcome",
                 "total_time")


def cents(amount):
    return int(round(amount * 100))


def neighbourhood(pocket, length):
    """The `length` pockets centred on `pocket` in wheel order: a racetrack section."""
    position = WHEEL.index(pocket)
    before = length // 2
    return [WHEEL[(position + offset) % len(WHEEL)] for offset in range(-before, length - before)]


class VirtualTable:
    """A live table in time: each round opens a betting window, closes it and spins.

    A round lasts `window_seconds` of open betting, then `spin_seconds` of
    spinning; its pocket can be read once the next window opens. The player
    sits down at a random moment of a round. The table answers as a host
    that watches the screen and waits for what it watches:

    - `can_I_bet` is true while a window is open and no chip has been put
      on it yet. Asked right after `bet_time_closed` reported a closed
      window, it waits until the next window opens, when the pocket of the
      spin just played can be read.
    - `bet_time_closed`, once a window has taken a bet, waits until that
      window closes and is true, once for that window. Otherwise it is
      false at once.

    So a pass of a player's loop that bets also settles, and the passes
    before the first window opens find nothing to do. Clicks made while
    betting is closed, or beyond the straight-up limit, are recorded and
    refused, as a live table refuses them.
    """

    def __init__(self, *, seed=0, clock=None, session_dir=None, max_bets=(100, 1000, 2000), chips=CHIPS,
                 window_seconds=12.0, spin_seconds=18.0, light_polls=0, section_length=3):
        self.rng = random.Random(seed)
        self._now = clock.time if clock is not None else time.time
        self._wait = clock.advance if clock is not None else time.sleep
        self.session_dir = session_dir
        self.limits = list(max_bets)
        self.chips = tuple(sorted(chips))
        self.window_seconds = window_seconds
        self.spin_seconds = spin_seconds
        self.light_polls = light_polls
        self.section_length = section_length

        self.opened_at = self._now() - self.rng.uniform(0, self.round_seconds)
        self.pockets = [self.rng.randrange(len(WHEEL))]  # pockets[r + 1] is the pocket of round r
        self.clicks = []      # every click, in order: (operation, arguments, accepted)
        self.calls = []       # every other operation: (operation, arguments)
        self.bets = {}        # round -> {pocket: cents on it}
        self.unsettled = []   # rounds that took a bet and whose pocket is not read yet, in order
        self.selected_chip = None
        self.reported_round = None  # the round whose close was reported and is not settled yet
        self.net_cents = 0    # what the chips won minus what they cost
        self.files = {}       # what the report wrote: file name -> path
        self.record = None    # the stored record, by field name
        self._saved = 0

    # --- time ---------------------------------------------------------------

    @property
    def round_seconds(self):
        return self.window_seconds + self.spin_seconds

    def _position(self):
        """(current round, whether its betting window is open)."""
        elapsed = self._now() - self.opened_at
        current = int(elapsed // self.round_seconds)
        return current, elapsed - current * self.round_seconds < self.window_seconds

    def _pocket(self, round_number):
        while len(self.pockets) <= round_number + 1:
            self.pockets.append(self.rng.randrange(len(WHEEL)))
        return self.pockets[round_number + 1]

    def _settle_finished_rounds(self):
        current, _ = self._position()
        while self.unsettled and self.unsettled[0] < current:
            round_number = self.unsettled.pop(0)
            stakes = self.bets[round_number]
            self.net_cents += 36 * stakes.get(self._pocket(round_number), 0) - sum(stakes.values())

    def _open_betting_round(self):
        current, window_open = self._position()
        return current if window_open else None

    # --- betting windows and results ---------------------------------------------

    def is_light(self, casino, table):
        self.calls.append(("is_light", (casino, table)))
        if self.light_polls > 0:
            self.light_polls -= 1
            return True
        return False

    def mute(self, casino, table):
        self.calls.append(("mute", (casino, table)))

    def speak_message(self):
        self.calls.append(("speak_message", ()))

    def can_I_bet(self, casino, table):
        if self.reported_round is not None:
            next_window = self.opened_at + (self.reported_round + 1) * self.round_seconds
            self._wait(max(0.0, next_window - self._now()))
            self.reported_round = None
            self._settle_finished_rounds()
            return True
        current = self._open_betting_round()
        return current is not None and current not in self.bets

    def bet_time_closed(self, casino, table):
        waiting = [number for number in self.unsettled if number != self.reported_round]
        if not waiting:
            return False
        closes = self.opened_at + waiting[0] * self.round_seconds + self.window_seconds
        self._wait(max(0.0, closes - self._now()))
        self.reported_round = waiting[0]
        return True

    def result_check(self, casino, table, count):
        self._settle_finished_rounds()
        current, _ = self._position()
        return self._pocket(current - 1)

    def wheel_sections(self, pocket, length):
        return neighbourhood(pocket, length)

    def max_bets(self, casino, table):
        return list(self.limits)

    # --- chips -------------------------------------------------------------------

    def find_best_combination(self, casino, table, currency, stake, version):
        """The fewest chips that make up the stake, largest first; what no chip covers is left out."""
        remaining = cents(stake)
        combination = {}
        for chip in reversed(self.chips):
            count, remaining = divmod(remaining, cents(chip))
            if count > 0:
                combination[chip] = count
        return combination

    def _click(self, operation, arguments, stakes_by_pocket):
        """Puts the stakes on the open window, or refuses the whole click."""
        current = self._open_betting_round()
        bets = self.bets.get(current, {}) if current is not None else None
        accepted = bets is not None and all(
            bets.get(pocket, 0) + amount <= cents(self.limits[0]) for pocket, amount in stakes_by_pocket.items())
        if accepted and stakes_by_pocket:
            for pocket, amount in stakes_by_pocket.items():
                bets[pocket] = bets.get(pocket, 0) + amount
            if current not in self.bets:
                self.bets[current] = bets
                self.unsettled.append(current)
        self.clicks.append((operation, arguments, accepted))

    def _chip_on(self, pockets):
        chip = cents(self.selected_chip) if self.selected_chip is not None else 0
        return {pocket: chip for pocket in pockets} if chip else {}

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self.selected_chip = chip
        self.clicks.append(("click_at_base_unit", (casino, table, currency, chip, balance, initial_balance, version),
                            True))

    def click_on_the_wheel(self, casino, table, pocket):
        self._click("click_on_the_wheel", (casino, table, pocket),
                    self._chip_on(neighbourhood(pocket, self.section_length)))

    def click_on_number(self, casino, table, pocket):
        self._click("click_on_number", (casino, table, pocket), self._chip_on([pocket]))

    def click_at_repeat(self, casino, table, initial_balance, version):
        current = self._open_betting_round()
        earlier = [number for number in self.bets if current is None or number < current]
        previous = self.bets[max(earlier)] if earlier else {}
        self._click("click_at_repeat", (casino, table, initial_balance, version), dict(previous))

    def click_at_double(self, casino, table, initial_balance, version):
        current = self._open_betting_round()
        on_table = self.bets.get(current, {}) if current is not None else {}
        self._click("click_at_double", (casino, table, initial_balance, version), dict(on_table))

    def click_at(self, x, y):
        self.clicks.append(("click_at", (x, y), True))

    def adjust_length_section(self, casino, table, length):
        self.section_length = length
        self.calls.append(("adjust_length_section", (casino, table, length)))

    # --- the report --------------------------------------------------------------

    def format_time(self, seconds):
        minutes, seconds = divmod(seconds, 60)
        hours, minutes = divmod(minutes, 60)
        return f"{hours:02d}:{minutes:02d}:{seconds:02d}"

    def _write(self, name, text):
        if self.session_dir is None:
            return None
        os.makedirs(self.session_dir, exist_ok=True)
        path = os.path.join(self.session_dir, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        self.files[name] = path
        return path

    def save_balance(self, series):
        self._saved += 1
        self.calls.append(("save_balance", (list(series),)))
        self._write(f"save_balance_{self._saved}.json", json.dumps(list(series), default=repr))

    def save_data(self, record):
        self.calls.append(("save_data", (list(record),)))
        self.record = dict(zip(RECORD_FIELDS, record, strict=True))
        self._write("save_data.json", json.dumps(self.record, default=repr, indent=1))

    def labelled_clicks(self):
        """Every click as {"operation", "arguments" by parameter name, "accepted"}."""
        def named(operation, arguments):
            parameters = list(inspect.signature(getattr(self, operation)).parameters)
            return dict(zip(parameters, arguments, strict=True))

        return [{"operation": operation, "arguments": named(operation, arguments), "accepted": accepted}
                for operation, arguments, accepted in self.clicks]

    def save_clicks(self):
        """Writes every click, labelled, as clicks.json into session_dir."""
        return self._write("clicks.json", json.dumps(self.labelled_clicks(), default=repr, indent=1))

    def send_email(self, casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal,
                   total_time, strategy, *, from_addr):
        self.calls.append(("send_email", (casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                                          balance, goal, total_time, strategy), {"from_addr": from_addr}))
        mail = email.message.EmailMessage()
        mail["From"] = from_addr
        mail["To"] = to_addr
        mail["Subject"] = f"{strategy} on {casino} {table}: {outcome}"
        mail.set_content("\n".join([
            f"Outcome: {outcome}",
            f"Casino: {casino}",
            f"Table: {table}",
            f"Currency: {currency}",
            f"Base unit: {base_unit}",
            f"Initial balance: {initial_balance}",
            f"Final balance: {balance}",
            f"Goal: {goal}",
            f"Time: {total_time}",
        ]))
        self._write("send_email.eml", mail.as_string())


# --- The table in use, and the host operations that reach it -----------------------

_table = None

OPERATIONS = ("max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed", "click_at",
              "adjust_length_section", "result_check", "wheel_sections", "find_best_combination",
              "click_at_base_unit", "click_on_the_wheel", "click_on_number", "click_at_repeat", "click_at_double",
              "format_time", "save_balance", "save_data", "send_email")


def configure(**settings):
    """Puts a new VirtualTable(**settings) in use and returns it."""
    global _table
    _table = VirtualTable(**settings)
    return _table


def current_table():
    if _table is None:
        configure()
    return _table


@contextlib.contextmanager
def use(table):
    """Answers every host operation from `table` for the duration."""
    global _table
    previous, _table = _table, table
    try:
        yield table
    finally:
        _table = previous


def _forward(name):
    def operation(*args, **kwargs):
        return getattr(current_table(), name)(*args, **kwargs)

    operation.__name__ = operation.__qualname__ = name
    return operation


for _name in OPERATIONS:
    globals()[_name] = _forward(_name)
del _name
