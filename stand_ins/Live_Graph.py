"""Stand-in for the host's Live_Graph module: the live balance chart.

A chart keeps every update it is given. Its `run()` draws the latest
balance series as an SVG image, written into the folder given to
`configure(chart_dir)` (kept in memory only while none is given).
"""

import os
from xml.sax.saxutils import escape

CHART_FILE = "live_stats.svg"
WIDTH, HEIGHT, MARGIN = 800, 400, 50

chart_dir = None
graphs = []  # every chart made, in order


def configure(directory):
    global chart_dir
    chart_dir = directory


class LiveGraph:
    def __init__(self, window_title, strategy, icon, initial_balance):
        self.window_title = window_title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.points = []
        self.alive = 0
        self.svg = None
        self.path = None
        graphs.append(self)

    def update_graph(self, title, spins, balances, total_bet):
        self.points.append((title, list(spins), list(balances), total_bet))

    def keep_alive(self):
        self.alive += 1

    def run(self):
        self.svg = render_svg(self)
        if chart_dir is not None:
            os.makedirs(chart_dir, exist_ok=True)
            self.path = os.path.join(chart_dir, CHART_FILE)
            with open(self.path, "w", encoding="utf-8") as file:
                file.write(self.svg)


def render_svg(graph):
    """The balance after each bet against the spin count, with the starting balance dashed."""
    title, spins, balances, _ = graph.points[-1] if graph.points else (graph.strategy, [0], [graph.initial_balance], 0)
    low = min(min(balances), graph.initial_balance)
    high = max(max(balances), graph.initial_balance)
    span_x = max(max(spins) - min(spins), 1)
    span_y = (high - low) or 1

    def x(spin):
        return MARGIN + (spin - min(spins)) * (WIDTH - 2 * MARGIN) / span_x

    def y(balance):
        return HEIGHT - MARGIN - (balance - low) * (HEIGHT - 2 * MARGIN) / span_y

    line = " ".join(f"{x(s):.1f},{y(b):.1f}" for s, b in zip(spins, balances))
    start = y(graph.initial_balance)
    return "\n".join([
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}">',
        f'<title>{escape(str(graph.window_title))}</title>',
        '<rect width="100%" height="100%" fill="white"/>',
        f'<text x="{WIDTH / 2}" y="{MARGIN / 2}" text-anchor="middle" font-family="sans-serif" '
        f'font-size="18">{escape(str(title))}</text>',
        f'<line x1="{MARGIN}" y1="{HEIGHT - MARGIN}" x2="{WIDTH - MARGIN}" y2="{HEIGHT - MARGIN}" stroke="black"/>',
        f'<line x1="{MARGIN}" y1="{MARGIN}" x2="{MARGIN}" y2="{HEIGHT - MARGIN}" stroke="black"/>',
        f'<line x1="{MARGIN}" y1="{start:.1f}" x2="{WIDTH - MARGIN}" y2="{start:.1f}" stroke="grey" '
        'stroke-dasharray="6 4"/>',
        f'<text x="{MARGIN - 5}" y="{y(high):.1f}" text-anchor="end" font-size="12">{escape(str(high))}</text>',
        f'<text x="{MARGIN - 5}" y="{y(low):.1f}" text-anchor="end" font-size="12">{escape(str(low))}</text>',
        f'<text x="{WIDTH - MARGIN}" y="{HEIGHT - MARGIN / 2}" text-anchor="end" font-size="12">'
        f'spin {max(spins)}</text>',
        f'<polyline points="{line}" fill="none" stroke="#1f77b4" stroke-width="2"/>',
        '</svg>',
        "",
    ])
