"""Stand-in for the host's Live_Graph module: the live balance chart.

A chart draws from the spin and balance lists it is handed. A live play
keeps growing the same two lists and hands them over after every bet, so
the chart keeps the lists themselves, as a real live chart does, rather
than a copy of the whole series per update. Its `run()` draws the balance
against the spin count as an SVG image into the folder given to
`configure(chart_dir, ...)` (kept in memory only while none is given).

The host's chart learns only the starting balance from the play; the goal
and the loss limit, drawn as reference lines, come from `configure`, and so
may the outcome: a function that names it when the chart is drawn (the play
draws its chart last, after it stored its record). The chart marks the spin
where the play stopped, with the outcome and why the play ended there, and
puts a tick on the spin axis there. Each point of the line is a marker that
names its spin, balance and bet when the pointer rests on it: the bet is the
total bet handed over with the point, the one the play places next (0 with
the first and the last point).
"""

import math
import os
from xml.sax.saxutils import escape

CHART_FILE = "live_stats.svg"
WIDTH, HEIGHT = 900, 480
# The plot area inside the image: room for the title above, tick labels and
# axis titles left and below, and the reference line labels to the right.
LEFT, RIGHT, TOP, BOTTOM = 90, 130, 50, 70
# Share of each axis's range left free between the line and the axes.
PADDING = 0.05
# The least distance between the middles of two tick labels on the spin axis.
LABEL_GAP = 30
FONT = "DejaVu Sans, Arial, Helvetica, sans-serif"

# Why a play with each outcome stopped where it did.
STOP_REASONS = {
    "Won": "the balance reached the goal",
    "Lost": "the next bet would have taken the balance below the loss floor",
    "Table Limit": "the next stake on a pocket would have passed the table's limit",
    "Tied": "the play ended with the balance it started with",
}

chart_dir = None
play_goal = None
play_max_loss = None
play_outcome = None
graphs = []  # every chart made, in order


def configure(directory, *, goal=None, max_loss=None, outcome=None):
    """Sets the folder of the chart image, the play's goal and loss limit
    (amounts as the play takes them) and a function that gives the play's
    outcome label when the chart is drawn, for the charts made from now on."""
    global chart_dir, play_goal, play_max_loss, play_outcome
    chart_dir, play_goal, play_max_loss, play_outcome = directory, goal, max_loss, outcome


class LiveGraph:
    def __init__(self, window_title, strategy, icon, initial_balance):
        self.window_title = window_title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.goal = play_goal
        self.max_loss = play_max_loss
        self.outcome_of = play_outcome
        self.outcome = None
        self.title = strategy
        self.spins = [0]
        self.balances = [initial_balance]
        self.total_bet = 0
        # The total bet handed over with each point, by the point's index:
        # an update adds one point to the lists it was handed before.
        self.bets = {0: 0}
        self.updates = 0
        self.alive = 0
        self.svg = None
        self.path = None
        graphs.append(self)

    def update_graph(self, title, spins, balances, total_bet):
        self.title, self.spins, self.balances, self.total_bet = title, spins, balances, total_bet
        self.bets[len(spins) - 1] = total_bet
        self.updates += 1

    def keep_alive(self):
        self.alive += 1

    def reference_levels(self):
        """(label, balance, colour) of the starting balance, the goal and the loss floor."""
        levels = [("start", self.initial_balance, "#666666")]
        if self.goal is not None and math.isfinite(self.initial_balance + self.goal):
            levels.append(("goal", self.initial_balance + self.goal, "#2ca02c"))
        if self.max_loss is not None and math.isfinite(self.initial_balance - self.max_loss):
            levels.append(("loss floor", self.initial_balance - self.max_loss, "#d62728"))
        return levels

    def point_note(self, index):
        """What the marker of a point says: its spin, balance and bet."""
        note = f"Spin {label(self.spins[index])}: balance {label(self.balances[index])}"
        bet = self.bets.get(index)
        return note if bet is None else f"{note}, bet {label(bet)}"

    def stop_note(self):
        """What the mark at the last spin says: the outcome, where, and why."""
        spin, balance = self.spins[-1], self.balances[-1]
        if self.outcome is None:
            return f"Stopped at spin {label(spin)}, balance {label(balance)}"
        reason = STOP_REASONS.get(self.outcome)
        note = f"{self.outcome} at spin {label(spin)}, balance {label(balance)}"
        return f"{note}: {reason}" if reason else note

    def run(self):
        if self.outcome_of is not None:
            self.outcome = self.outcome_of()
        self.svg = render_svg(self)
        if chart_dir is not None:
            os.makedirs(chart_dir, exist_ok=True)
            self.path = os.path.join(chart_dir, CHART_FILE)
            with open(self.path, "w", encoding="utf-8") as file:
                file.write(self.svg)


def round_step(span, count):
    """The step of 1, 2, 2.5 or 5 times a power of ten that cuts span into about count parts."""
    raw = span / count
    magnitude = 10 ** math.floor(math.log10(raw))
    return next(factor * magnitude for factor in (1, 2, 2.5, 5, 10) if factor * magnitude >= raw)


def ticks(low, high, count, whole=False):
    """Round values from low to high, about count + 1 of them."""
    step = round_step(high - low, count)
    if whole:
        step = max(1, math.ceil(step))
    first = math.ceil(low / step - 1e-9)
    last = math.floor(high / step + 1e-9)
    return [number * step for number in range(first, last + 1)]


def label(value):
    """A tick or level value with at most two decimals and no trailing zeros."""
    text = f"{value:.2f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def padded(low, high):
    span = (high - low) or max(abs(high), 1)
    return low - PADDING * span, high + PADDING * span


def render_svg(graph):
    spins, balances = graph.spins, graph.balances
    levels = graph.reference_levels()
    x_low, x_high = padded(min(spins), max(max(spins), 1))
    y_low, y_high = padded(min(min(balances), *(level for _, level, _ in levels)),
                           max(max(balances), *(level for _, level, _ in levels)))
    plot_right, plot_bottom = WIDTH - RIGHT, HEIGHT - BOTTOM

    def x(spin):
        return LEFT + (spin - x_low) * (plot_right - LEFT) / (x_high - x_low)

    def y(balance):
        return plot_bottom - (balance - y_low) * (plot_bottom - TOP) / (y_high - y_low)

    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="{FONT}" font-size="13">',
        f'<title>{escape(str(graph.window_title))}</title>',
        '<rect width="100%" height="100%" fill="white"/>',
        f'<text x="{(LEFT + plot_right) / 2}" y="{TOP / 2}" text-anchor="middle" font-size="18">'
        f'{escape(str(graph.title))}: balance after each bet</text>',
    ]
    for value in ticks(y_low, y_high, 6):
        parts.append(f'<line x1="{LEFT}" y1="{y(value):.1f}" x2="{plot_right}" y2="{y(value):.1f}" stroke="#e6e6e6"/>')
        parts.append(f'<line x1="{LEFT - 5}" y1="{y(value):.1f}" x2="{LEFT}" y2="{y(value):.1f}" stroke="black"/>')
        parts.append(f'<text x="{LEFT - 8}" y="{y(value) + 4:.1f}" text-anchor="end">{label(value)}</text>')
    # The last spin gets a tick of its own; a round tick whose label would
    # run into its label is left out.
    last_spin = spins[-1]
    spin_ticks = [value for value in ticks(max(x_low, 0), x_high, 8, whole=True)
                  if value == last_spin or abs(x(value) - x(last_spin)) >= LABEL_GAP]
    for value in sorted(set(spin_ticks) | {last_spin}):
        mark = ' class="last-spin"' if value == last_spin else ""
        parts.append(f'<line{mark} x1="{x(value):.1f}" y1="{plot_bottom}" x2="{x(value):.1f}" '
                     f'y2="{plot_bottom + 5}" stroke="black"/>')
        parts.append(f'<text{mark} x="{x(value):.1f}" y="{plot_bottom + 20}" text-anchor="middle">'
                     f'{label(value)}</text>')
    parts += [
        f'<line x1="{LEFT}" y1="{plot_bottom}" x2="{plot_right}" y2="{plot_bottom}" stroke="black"/>',
        f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{plot_bottom}" stroke="black"/>',
        f'<text x="{(LEFT + plot_right) / 2}" y="{HEIGHT - 20}" text-anchor="middle">Spin</text>',
        f'<text x="22" y="{(TOP + plot_bottom) / 2}" text-anchor="middle" '
        f'transform="rotate(-90 22 {(TOP + plot_bottom) / 2})">Balance</text>',
    ]
    for name, level, colour in levels:
        parts.append(f'<line x1="{LEFT}" y1="{y(level):.1f}" x2="{plot_right}" y2="{y(level):.1f}" stroke="{colour}" '
                     'stroke-width="1.5" stroke-dasharray="6 4"/>')
        parts.append(f'<text x="{plot_right + 8}" y="{y(level) + 4:.1f}" fill="{colour}">'
                     f'{name} {label(level)}</text>')
    line = " ".join(f"{x(s):.1f},{y(b):.1f}" for s, b in zip(spins, balances))
    parts.append(f'<polyline points="{line}" fill="none" stroke="#1f77b4" stroke-width="2"/>')
    # A marker per point, drawn over the line; a viewer shows its note when
    # the pointer rests on it.
    parts.append('<g class="points" fill="#1f77b4" stroke="white">')
    for index, (spin, balance) in enumerate(zip(spins, balances)):
        parts.append(f'<circle cx="{x(spin):.1f}" cy="{y(balance):.1f}" r="3.5">'
                     f'<title>{escape(graph.point_note(index))}</title></circle>')
    parts.append('</g>')
    # The stop: a line at the last spin, a dot on the last balance, and the
    # note above the plot's top edge, where no line of the chart runs.
    end_x, end_y = x(spins[-1]), y(balances[-1])
    parts += [
        f'<line class="stop" x1="{end_x:.1f}" y1="{TOP}" x2="{end_x:.1f}" y2="{plot_bottom}" stroke="#333333" '
        'stroke-dasharray="2 3"/>',
        f'<circle class="stop" cx="{end_x:.1f}" cy="{end_y:.1f}" r="5" fill="#1f77b4" stroke="black"/>',
        f'<text class="stop" x="{min(max(end_x, LEFT + 4), plot_right - 4):.1f}" y="{TOP - 6}" '
        f'text-anchor="{"end" if end_x > (LEFT + plot_right) / 2 else "start"}" font-size="12">'
        f'{escape(graph.stop_note())}</text>',
        '</svg>', ""]
    return "\n".join(parts)
