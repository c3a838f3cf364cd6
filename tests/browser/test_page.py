"""The host's page in a real browser, before and after the installer: headless
Chromium loads it and hands back the document it built, whose strategy
selector is read from that DOM.

The installer is loaded beside a copy of the page, as the session registers
the strategy. Besides the sample page, two pages show the limits of an
insertion after a line: a selector written on one line, and the anchor
first found in a comment above the selector; the option then lands outside
the selector.
"""

import html.parser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import MODULE_DIR, captured_stdout, plain_environment, skip_for_missing_tool

sys.path.insert(0, os.path.join(os.environ["VELMORA_SOURCE_DIR"], "session"))
import register_strategy  # noqa: E402  (the session's folder is on the path only from here)

SAMPLE_INDEX_HTML = os.environ["VELMORA_SAMPLE_INDEX_HTML"]
CHROMIUM_NAMES = ("chromium", "chromium-browser")
# A headless run that reaches no network service and leaves no state behind.
CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync"]
VELMORA = ("option", (("value", "Velmora"),), ["Velmora"])
VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

ONE_LINE_SELECTOR = """<!DOCTYPE html>
<html><head><title>Host</title></head><body>
<form><select id="strategy"><option value="Marvessa">Marvessa</option> <option value="Ostrel">Ostrel</option></select>
<input id="base_unit" value="0.10"></form>
</body></html>
"""
ANCHOR_IN_A_COMMENT = """<!DOCTYPE html>
<html><head><title>Host</title></head><body>
<!-- <option value="Marvessa">Marvessa</option> -->
<form><select id="strategy">
    <option value="Marvessa">Marvessa</option> 
    <option value="Ostrel">Ostrel</option>
</select></form>
</body></html>
"""


def chromium():
    """The browser: the VELMORA_CHROMIUM setting, else Chromium on the PATH."""
    setting = os.environ.get("VELMORA_CHROMIUM")
    if setting:
        if shutil.which(setting) is None:
            raise AssertionError(f"VELMORA_CHROMIUM={setting} names no program")
        return setting
    for name in CHROMIUM_NAMES:
        if shutil.which(name):
            return shutil.which(name)
    skip_for_missing_tool(f"Chromium is not installed ({' or '.join(CHROMIUM_NAMES)} not on the PATH, "
                          "VELMORA_CHROMIUM not set); on Debian: apt-get install chromium")


def dom_of(browser, page):
    """The document that the browser built from the page file, serialised."""
    with tempfile.TemporaryDirectory() as profile:
        command = [browser, *CHROMIUM_FLAGS, f"--user-data-dir={profile}"]
        # Chromium's sandbox refuses to run as root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.append("--no-sandbox")
        loaded = subprocess.run(command + ["--dump-dom", "file://" + os.path.abspath(page)], capture_output=True,
                                text=True, env=plain_environment(), stdin=subprocess.DEVNULL)
    if loaded.returncode != 0 or "<html" not in loaded.stdout:
        raise AssertionError(f"{browser} did not load {page} (status {loaded.returncode}): {loaded.stderr[-2000:]}")
    return loaded.stdout


class Tree(html.parser.HTMLParser):
    """A serialised document as nested (tag, attributes, children); text
    that is only white space is left out."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = ("#document", (), [])
        self.open = [self.root]
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        element = (tag, tuple(attrs), [])
        self.open[-1][2].append(element)
        if tag not in VOID_ELEMENTS:
            self.open.append(element)

    def handle_endtag(self, tag):
        while self.open[-1][0] != tag:
            self.open.pop()
        self.open.pop()

    def handle_data(self, data):
        if data.strip():
            self.open[-1][2].append(data)

    def handle_comment(self, data):
        self.open[-1][2].append(("#comment", (), [data]))


def find(node, test):
    """The elements under node that pass test, in document order, each with its parent."""
    found = []
    for child in node[2]:
        if isinstance(child, tuple):
            if test(child):
                found.append((child, node))
            found += find(child, test)
    return found


def without(node, removed):
    """A copy of the tree with the elements equal to removed left out."""
    return (node[0], node[1], [without(child, removed) if isinstance(child, tuple) else child
                               for child in node[2] if child != removed])


def selector_options(tree):
    """(value, text) of the options inside the strategy selector."""
    (select, _), = find(tree, lambda element: element[0] == "select" and ("id", "strategy") in element[1])
    return [(dict(option[1])["value"], "".join(option[2])) for option in select[2] if option[0] == "option"]


class PageInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium()

    def test_the_option_joins_the_selector_right_after_marvessa_and_nothing_else_changes(self):
        sample = [("Corvina", "Corvina"), ("Halvard", "Halvard"), ("Marvessa", "Marvessa"), ("Ostrel", "Ostrel"),
                  ("Tessaly", "Tessaly")]
        marvessa_ostrel = [("Marvessa", "Marvessa"), ("Ostrel", "Ostrel")]
        # page, the selector's options after the installer, whether the
        # option is inside the selector
        cases = [
            ("sample page", None, sample[:3] + [("Velmora", "Velmora")] + sample[3:], True),
            ("selector on one line", ONE_LINE_SELECTOR, marvessa_ostrel, False),
            ("anchor first in a comment", ANCHOR_IN_A_COMMENT, marvessa_ostrel, False),
        ]
        for name, text, options_after, inside in cases:
            with self.subTest(page=name), tempfile.TemporaryDirectory() as folder:
                page = os.path.join(folder, "page.html")
                if text is None:
                    shutil.copyfile(SAMPLE_INDEX_HTML, page)
                else:
                    with open(page, "w") as file:
                        file.write(text)
                before = Tree(dom_of(self.browser, page)).root
                with captured_stdout():
                    register_strategy.run(MODULE_DIR, os.path.join(folder, "host"), page)
                after = Tree(dom_of(self.browser, os.path.join(folder, "host", "index.html"))).root

                self.assertEqual(selector_options(before), [option for option in options_after
                                                            if option[0] != "Velmora"])
                self.assertEqual(selector_options(after), options_after)
                added = find(after, lambda element: element == VELMORA)
                self.assertEqual(len(added), 1, added)
                self.assertEqual(added[0][1][0] == "select", inside, added[0][1][0])
                self.assertEqual(without(after, VELMORA), before)


if __name__ == "__main__":
    unittest.main()
