"""The session's chart estimates.svg in a real browser: headless Chromium lays
it out inside a page whose script measures every mark and hands back what it
found in the document it built."""

import html
import json
import os
import random
import re
import sys
import tempfile
import unittest

from support import captured_stdout
from test_page import chromium, dom_of

SESSION_DIR = os.path.join(os.environ["VELMORA_SOURCE_DIR"], "session")
sys.path[:0] = [SESSION_DIR, os.environ["VELMORA_SESSION_MODULE_DIR"]]
import offline_session  # noqa: E402  (the session's folders are on the path only from here)

# Measures the chart as laid out: the size of the image, each mark's box (a
# band, a straight line, has a box of no width) and title, and the points of
# the exact curve.
MEASURE = """
<script>
const svg = document.querySelector("svg");
const frame = svg.getBoundingClientRect();
const marks = [...svg.querySelectorAll("g.exact > *, g.estimates > *, g.bands > *, .single, .single-band")]
  .map(mark => {
    const box = mark.getBoundingClientRect();
    const title = mark.querySelector(":scope > title");
    return {kind: mark.parentNode.getAttribute("class") || mark.getAttribute("class"),
            title: title ? title.textContent : null,
            inside: (box.width > 0 || box.height > 0) && box.left >= frame.left && box.right <= frame.right
                    && box.top >= frame.top && box.bottom <= frame.bottom};
  });
const curve = svg.querySelector("polyline.exact-curve");
const measured = {width: frame.width, height: frame.height, marks: marks,
                  curve_points: curve.points.numberOfItems, curve_length: curve.getTotalLength()};
const out = document.createElement("pre");
out.id = "measured";
out.textContent = JSON.stringify(measured);
document.body.appendChild(out);
</script>
"""


class ChartInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium()

    def test_the_chart_renders_each_mark_with_its_title_and_a_curve_point_per_base_unit(self):
        import Corvanto

        offered = Corvanto.get_base_units(offline_session.CASINO, offline_session.TABLE, offline_session.CURRENCY)
        with tempfile.TemporaryDirectory() as folder:
            random.seed(2026)
            with captured_stdout():
                offline_session.estimates(folder)
            with open(os.path.join(folder, "estimates.svg"), encoding="utf-8") as file:
                chart = file.read()
            page = os.path.join(folder, "page.html")
            with open(page, "w", encoding="utf-8") as file:
                file.write(f"<!DOCTYPE html><html><body style='margin:0'>{chart}{MEASURE}</body></html>")
            dom = dom_of(self.browser, page)

        found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.DOTALL)
        self.assertTrue(found, "the page's script did not run")
        measured = json.loads(html.unescape(found.group(1)))
        self.assertEqual((measured["width"], measured["height"]), (900, 480))
        self.assertEqual(measured["curve_points"], len(offered))
        self.assertGreater(measured["curve_length"], 100)

        marks = measured["marks"]
        kinds = [mark["kind"] for mark in marks]
        # One exact point, one band and one estimate per base unit, and the
        # single estimate with its band.
        self.assertEqual([kinds.count(kind) for kind in ("exact", "bands", "estimates", "single", "single-band")],
                         [len(offered)] * 3 + [1, 1])
        for mark in marks:
            with self.subTest(mark=mark):
                self.assertTrue(mark["inside"], "drawn with no size or outside the image")
                self.assertRegex(mark["title"] or "", r"^Base unit \S+: .*\d+\.\d\d%")
        exact_titles = [mark["title"] for mark in marks if mark["kind"] == "exact"]
        self.assertEqual([title.split(":")[0] for title in exact_titles],
                         [f"Base unit {candidate}" for candidate in offered])


if __name__ == "__main__":
    unittest.main()
