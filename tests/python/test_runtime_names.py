"""The runtime's private names in the sources are exactly those that HACKING.md lists, where it lists them."""

import os
import re
import unittest

SOURCE_DIR = os.environ["VELMORA_SOURCE_DIR"]
FOLDERS = ("common", "velmora", "installer", "platform", "bench")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h")

# A name of the runtime's private API, and an include of one of its private
# headers (the opcode table, the internal and cpython folders).
PRIVATE_NAME = re.compile(r"(?<![A-Za-z0-9_])_Py[A-Za-z0-9_]+")
PRIVATE_HEADER = re.compile(r'^\s*#\s*include\s*[<"]((?:internal|cpython)/[^>"]+|opcode\.h|pycore_[^>"]+)[>"]',
                            re.MULTILINE)
# A row of the list: | `name` | `file` | why |
LISTED_ROW = re.compile(r"^\| `([^`]+)` \| `([^`]+)` \| .+\|$", re.MULTILINE)


def used_in_sources():
    """Every (private name or header, file) pair in the sources."""
    used = set()
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(SOURCE_DIR, folder)):
            for file in files:
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, file)
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                where = os.path.relpath(path, SOURCE_DIR)
                used |= {(name, where) for name in PRIVATE_NAME.findall(text)}
                used |= {(header, where) for header in PRIVATE_HEADER.findall(text)}
    return used


def listed_in_guide():
    with open(os.path.join(SOURCE_DIR, "HACKING.md"), encoding="utf-8") as guide:
        text = guide.read()
    section = text.split("## The runtime's private names", 1)[1].split("\n## ", 1)[0]
    return set(LISTED_ROW.findall(section))


class RuntimeNames(unittest.TestCase):

    def test_private_names_are_those_listed(self):
        used = used_in_sources()
        listed = listed_in_guide()
        self.assertEqual(sorted(used - listed), [], "private runtime names used but not listed in HACKING.md")
        self.assertEqual(sorted(listed - used), [], "listed in HACKING.md but no longer used there")

    def test_the_scan_finds_what_it_looks_for(self):
        sample = '#include <opcode.h>\nif (_Py_IsImmortal(o) && PyObject_GetAttr(a, b)) {}\nx = Py_None;\n'
        self.assertEqual(PRIVATE_NAME.findall(sample), ["_Py_IsImmortal"])
        self.assertEqual(PRIVATE_HEADER.findall(sample), ["opcode.h"])


if __name__ == "__main__":
    unittest.main()
