"""The estimates beside the exact chance: the 95% band of a 10000-game
estimate, the notes the session prints, and the chart estimates.svg.

An estimate counts the won games of 10000, so it falls within
p +- 1.96 * sqrt(p * (1 - p) / 10000) of the exact chance p in 95% of
estimates. The chart draws the exact chance against the base unit as a
curve, one point per base unit it was computed for, and each estimate as a
mark beside its base unit, on that band; every mark has a <title> with its
figures, which a viewer shows when the pointer rests on it.
"""

import math
from xml.sax.saxutils import escape

from Live_Graph import FONT, label, ticks

CHART_FILE = "estimates.svg"
GAMES = 10000
Z_95 = 1.96
WIDTH, HEIGHT = 900, 480
LEFT, RIGHT, TOP, BOTTOM = 90, 190, 50, 70
# How far an estimate stands left (the search's) or right (the single one)
# of its base unit.
ESTIMATE_OFFSET = 11
EXACT_COLOUR, ESTIMATE_COLOUR, BAND_COLOUR, SINGLE_COLOUR = "#1f77b4", "#d62728", "#9ecae1", "#ff7f0e"


def percent(value):
    return f"{value:.2f}%"


class Figure:
    """One base unit's estimate (percent) and its exact figures (the dict of
    exact_chance.of_game, or None where the search plays no games)."""

    def __init__(self, base_unit, estimate, exact):
        self.base_unit, self.estimate, self.exact = base_unit, estimate, exact

    @property
    def computed(self):
        return self.exact is not None and self.exact["not_computed"] is None

    @property
    def chance(self):
        """The exact chance in percent."""
        return 100 * self.exact["success"]

    @property
    def band(self):
        """(low, high) in percent: where 95% of 10000-game estimates fall."""
        p = self.exact["success"]
        half = 100 * Z_95 * math.sqrt(p * (1 - p) / GAMES)
        return self.chance - half, self.chance + half

    @property
    def inside(self):
        low, high = self.band
        # The estimate is a whole number of hundredths; the band's ends are
        # compared as the printed figures show them.
        return round(low, 2) <= self.estimate <= round(high, 2)

    def exact_note(self):
        """The exact figure, the band and whether the estimate lies in it."""
        if self.exact is None:
            return "no games: the search estimates only base units up to the goal, the balance and the loss limit"
        if not self.computed:
            return f"exact: not computed: {self.exact['not_computed']}"
        low, high = self.band
        return (f"exact {percent(self.chance)}, band {percent(low)}-{percent(high)}: "
                f"{'inside' if self.inside else 'OUTSIDE'}")

    def estimate_title(self, what):
        note = f"Base unit {self.base_unit}: {what} {percent(self.estimate)} of {GAMES} games"
        if not self.computed:
            return note
        low, high = self.band
        return (f"{note}; exact {percent(self.chance)}; 95% band {percent(low)} to {percent(high)}: "
                f"{'inside' if self.inside else 'outside'}")

    def exact_title(self):
        return (f"Base unit {self.base_unit}: exact {percent(self.chance)} on a fair wheel; expected final balance "
                f"{self.exact['final_balance']:.2f} after {self.exact['spins']:.1f} spins; "
                f"{self.exact['states']} states")


def exact_best(candidates):
    """The first candidate with the highest exact chance, or None."""
    computed = [candidate for candidate in candidates if candidate.computed]
    return max(computed, key=lambda candidate: candidate.chance) if computed else None


def pick_note(candidates, pick):
    """Whether the search's pick is the exact best, or tied with it within
    the best's band."""
    best = exact_best(candidates)
    picked = next(candidate for candidate in candidates if candidate.base_unit == pick)
    if best is None or not picked.computed:
        return "the pick's exact chance is not computed, so it is not known whether it is the exact best"
    if picked is best or picked.chance == best.chance:
        return f"the pick {pick} is the exact best: {percent(best.chance)}"
    low, _ = best.band
    if picked.chance >= low:
        return (f"the pick {pick} ({percent(picked.chance)} exact) is tied with the exact best {best.base_unit} "
                f"({percent(best.chance)}) within the band: 10000-game estimates cannot tell them apart")
    return (f"the pick {pick} ({percent(picked.chance)} exact) is NOT the exact best: {best.base_unit} has "
            f"{percent(best.chance)}, beyond the band of its estimates")


def write(path, candidates, single, pick, subtitle):
    with open(path, "w", encoding="utf-8") as file:
        file.write(render_svg(candidates, single, pick, subtitle))


def render_svg(candidates, single, pick, subtitle):
    """The chart: the exact curve, the search's estimates with their bands,
    and the single estimate beside its base unit."""
    plotted = [candidate for candidate in candidates if candidate.computed]
    units = sorted({candidate.base_unit for candidate in candidates} | {single.base_unit})
    # Base units on a log scale when all are positive: they run from cents
    # to whole units.
    logarithmic = all(unit > 0 for unit in units)
    scale = math.log10 if logarithmic else float
    x_low, x_high = scale(units[0]), scale(units[-1])
    if x_high == x_low:
        x_low, x_high = x_low - 1, x_high + 1
    spread = 0.06 * (x_high - x_low)
    x_low, x_high = x_low - spread, x_high + spread
    values = [candidate.estimate for candidate in candidates]
    for figure in plotted + ([single] if single.computed else []):
        values += [*figure.band, figure.estimate]
    y_low, y_high = max(0.0, min(values) - 3), min(100.0, max(values) + 3)
    if y_high <= y_low:
        y_low, y_high = max(0.0, y_low - 5), min(100.0, y_high + 5)
    plot_right, plot_bottom = WIDTH - RIGHT, HEIGHT - BOTTOM

    def x(unit):
        return LEFT + (scale(unit) - x_low) * (plot_right - LEFT) / (x_high - x_low)

    def y(value):
        return plot_bottom - (value - y_low) * (plot_bottom - TOP) / (y_high - y_low)

    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="{FONT}" font-size="13">',
        '<title>Velmora: success chance against the base unit</title>',
        '<rect width="100%" height="100%" fill="white"/>',
        f'<text x="{(LEFT + plot_right) / 2}" y="{TOP / 2 - 4}" text-anchor="middle" font-size="18">'
        'Success chance by base unit: exact and estimated</text>',
        f'<text x="{(LEFT + plot_right) / 2}" y="{TOP / 2 + 14}" text-anchor="middle" font-size="12" '
        f'fill="#555555">{escape(subtitle)}</text>',
    ]
    for value in ticks(y_low, y_high, 6):
        parts.append(f'<line x1="{LEFT}" y1="{y(value):.1f}" x2="{plot_right}" y2="{y(value):.1f}" stroke="#e6e6e6"/>')
        parts.append(f'<line x1="{LEFT - 5}" y1="{y(value):.1f}" x2="{LEFT}" y2="{y(value):.1f}" stroke="black"/>')
        parts.append(f'<text x="{LEFT - 8}" y="{y(value) + 4:.1f}" text-anchor="end">{label(value)}%</text>')
    for unit in units:
        parts.append(f'<line x1="{x(unit):.1f}" y1="{plot_bottom}" x2="{x(unit):.1f}" y2="{plot_bottom + 5}" '
                     'stroke="black"/>')
        parts.append(f'<text x="{x(unit):.1f}" y="{plot_bottom + 20}" text-anchor="middle">{label(unit)}</text>')
    parts += [
        f'<line x1="{LEFT}" y1="{plot_bottom}" x2="{plot_right}" y2="{plot_bottom}" stroke="black"/>',
        f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{plot_bottom}" stroke="black"/>',
        f'<text x="{(LEFT + plot_right) / 2}" y="{HEIGHT - 20}" text-anchor="middle">Base unit'
        f'{" (log scale)" if logarithmic else ""}</text>',
        f'<text x="22" y="{(TOP + plot_bottom) / 2}" text-anchor="middle" '
        f'transform="rotate(-90 22 {(TOP + plot_bottom) / 2})">Games that reach the goal</text>',
    ]
    # Each estimate stands beside its base unit, the search's to the left and
    # the single one to the right, with the band of the exact figure behind
    # it: the exact curve stays in view, and each estimate shows whether it
    # lies inside.
    search_x = {figure.base_unit: x(figure.base_unit) - ESTIMATE_OFFSET for figure in candidates}
    parts.append(f'<g class="bands" stroke="{BAND_COLOUR}" stroke-width="8" stroke-linecap="butt">')
    for figure in plotted:
        low, high = figure.band
        column = search_x[figure.base_unit]
        parts.append(f'<line x1="{column:.1f}" y1="{y(low):.1f}" x2="{column:.1f}" y2="{y(high):.1f}">'
                     f'<title>{escape(figure.estimate_title("estimate of the search"))}</title></line>')
    parts.append('</g>')
    line = " ".join(f"{x(figure.base_unit):.1f},{y(figure.chance):.1f}" for figure in plotted)
    parts.append(f'<polyline class="exact-curve" points="{line}" fill="none" stroke="{EXACT_COLOUR}" '
                 'stroke-width="2"/>')
    parts.append(f'<g class="exact" fill="{EXACT_COLOUR}" stroke="white">')
    for figure in plotted:
        parts.append(f'<circle cx="{x(figure.base_unit):.1f}" cy="{y(figure.chance):.1f}" r="4">'
                     f'<title>{escape(figure.exact_title())}</title></circle>')
    parts.append('</g>')
    parts.append(f'<g class="estimates" fill="{ESTIMATE_COLOUR}" stroke="black" stroke-width="0.8">')
    for figure in candidates:
        ring = ' class="pick"' if figure.base_unit == pick else ""
        column = search_x[figure.base_unit]
        parts.append(f'<rect{ring} x="{column - 4:.1f}" y="{y(figure.estimate) - 4:.1f}" width="8" '
                     f'height="8" transform="rotate(45 {column:.1f} {y(figure.estimate):.1f})">'
                     f'<title>{escape(figure.estimate_title("estimate of the search"))}</title></rect>')
    parts.append('</g>')
    single_x = x(single.base_unit) + ESTIMATE_OFFSET
    if single.computed:
        low, high = single.band
        parts.append(f'<line class="single-band" x1="{single_x:.1f}" y1="{y(low):.1f}" x2="{single_x:.1f}" '
                     f'y2="{y(high):.1f}" stroke="{BAND_COLOUR}" stroke-width="8">'
                     f'<title>{escape(single.estimate_title("Velmora_Percentage"))}</title></line>')
    parts.append(f'<circle class="single" cx="{single_x:.1f}" cy="{y(single.estimate):.1f}" r="4" '
                 f'fill="{SINGLE_COLOUR}" stroke="black" stroke-width="0.8">'
                 f'<title>{escape(single.estimate_title("Velmora_Percentage"))}</title></circle>')
    picked = next((figure for figure in candidates if figure.base_unit == pick), None)
    if picked is not None:
        parts.append(f'<circle class="pick-ring" cx="{search_x[pick]:.1f}" cy="{y(picked.estimate):.1f}" r="10" '
                     f'fill="none" '
                     f'stroke="black" stroke-dasharray="3 2"><title>The search\'s pick: base unit {pick}</title>'
                     '</circle>')
    # The legend, right of the plot.
    legend_x, legend_y = plot_right + 20, TOP + 10
    entries = [
        (f'<line x1="0" y1="0" x2="18" y2="0" stroke="{EXACT_COLOUR}" stroke-width="2"/>'
         f'<circle cx="9" cy="0" r="4" fill="{EXACT_COLOUR}"/>', "exact, fair wheel"),
        (f'<line x1="9" y1="-8" x2="9" y2="8" stroke="{BAND_COLOUR}" stroke-width="8"/>', "95% of estimates"),
        (f'<rect x="5" y="-4" width="8" height="8" fill="{ESTIMATE_COLOUR}" stroke="black" stroke-width="0.8" '
         'transform="rotate(45 9 0)"/>', "search's estimate"),
        (f'<circle cx="9" cy="0" r="4" fill="{SINGLE_COLOUR}" stroke="black" stroke-width="0.8"/>',
         "Velmora_Percentage"),
        ('<circle cx="9" cy="0" r="8" fill="none" stroke="black" stroke-dasharray="3 2"/>', "the search's pick"),
    ]
    parts.append(f'<g class="legend" font-size="12">')
    for row, (mark, text) in enumerate(entries):
        parts.append(f'<g transform="translate({legend_x} {legend_y + 24 * row})">{mark}'
                     f'<text x="26" y="4">{escape(text)}</text></g>')
    parts.append('</g>')
    parts += ['</svg>', ""]
    return "\n".join(parts)
