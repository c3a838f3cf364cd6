"""One version: the project's CMake version, the __version__ of both
modules and the changelog's latest release agree, and the licence is the
one the README names."""

import os
import re
import unittest

import Velmora

from support import load_installer

SOURCE_DIR = os.environ["VELMORA_SOURCE_DIR"]
BUILD_DIR = os.environ["VELMORA_BUILD_DIR"]
RELEASE = re.compile(r"^## \[(?P<version>[^\]]+)\](?: - (?P<date>\d{4}-\d{2}-\d{2}))?$")


def source(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
        return file.read()


def cmake_version():
    """The version that project() declares, and the one this build was configured with."""
    declared = re.search(r"^project\(Velmora VERSION (\S+)", source("CMakeLists.txt"), re.MULTILINE).group(1)
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as cache:
        configured = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", cache.read(), re.MULTILINE).group(1)
    return declared, configured


def changelog_releases():
    """The changelog's release headings, newest first: (version, date)."""
    return [(match["version"], match["date"]) for match in map(RELEASE.match, source("CHANGELOG.md").splitlines())
            if match]


class OneVersion(unittest.TestCase):
    def test_cmake_the_modules_and_the_changelog_name_one_version(self):
        declared, configured = cmake_version()
        self.assertRegex(declared, r"^\d+\.\d+\.\d+$")
        self.assertEqual(configured, declared)
        for module in (Velmora, load_installer()):
            with self.subTest(module=module.__name__):
                self.assertIs(type(module.__version__), str)
                self.assertEqual(module.__version__, declared)
        releases = changelog_releases()
        self.assertEqual(releases[0], ("Unreleased", None))
        version, date = releases[1]
        self.assertEqual(version, declared)
        self.assertIsNotNone(date, "a released entry is dated")

    def test_the_changelog_keeps_its_layout(self):
        text = source("CHANGELOG.md")
        self.assertTrue(text.startswith("# Changelog\n"))
        self.assertIn("[Keep a Changelog](https://keepachangelog.com/", text)
        # Releases newest first, each version once, every section one of the layout's.
        versions = [tuple(map(int, version.split("."))) for version, _ in changelog_releases()[1:]]
        self.assertEqual(versions, sorted(set(versions), reverse=True))
        sections = set(re.findall(r"^### (.+)$", text, re.MULTILINE))
        self.assertLessEqual(sections, {"Added", "Changed", "Deprecated", "Removed", "Fixed", "Security"})

    def test_the_licence_is_mit_held_by_the_velmora_authors_and_the_readme_says_so(self):
        licence = source("LICENSE")
        self.assertTrue(licence.startswith("MIT License\n"))
        self.assertRegex(licence, r"Copyright \(c\) \d{4} The Velmora authors\n")
        self.assertIn("under the MIT licence ([`LICENSE`](LICENSE))", " ".join(source("README.md").split()))


if __name__ == "__main__":
    unittest.main()
