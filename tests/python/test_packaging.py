"""The modules as shipped: what they need at import, what they export, the
oldest glibc that loads them, and what `cmake --install` puts into a host's
folder.

The dynamic section, the dynamic symbols and the symbol version needs are
read from the ELF files themselves, so no binary tool is needed. A module of
an instrumented build also needs the sanitizer runtimes; only there are they
allowed.
"""

import importlib.machinery
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from host_install import cmake_install
from support import MODULE_DIR, PYTHON, STAND_INS

MODULES = ("Velmora", "Add_strategy_Velmora")
SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]
INSTRUMENTED = os.environ.get("VELMORA_INSTRUMENTED") == "1"

# The C library, its loader, and libm and libpthread, which some C libraries
# keep apart; and libgcc_s.so.1, the GCC unwinder, which glibc itself loads
# for thread cancellation. Nothing of the C++ runtime or the Python runtime.
ALLOWED = re.compile(r"(libc|libm|libpthread)\.so\.\d+|ld-linux[-\w.]*\.so\.\d+|ld-musl-\w+\.so\.\d+"
                     r"|libgcc_s\.so\.1")
SANITIZER_RUNTIMES = re.compile(r"lib(asan|ubsan)\.so\.\d+")

# The floor: glibc 2.17 (RHEL 7, Ubuntu 14.04 and every later desktop), and
# the unwinder of its time, libgcc_s of GCC 4.8. A version of anything else
# (GLIBCXX, CXXABI: the C++ runtime) would mean the module needs a library
# beside the ones allowed above.
VERSION_FLOORS = {"GLIBC": (2, 17), "GCC": (4, 8, 0)}

SHT_DYNAMIC, SHT_DYNSYM, DT_NEEDED = 6, 11, 1
SHT_GNU_VERNEED = 0x6FFFFFFE
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3


def read_elf(path):
    """(needed libraries, defined exported dynamic symbols, symbol version needs
    as {library: {version name}}, section names) of an ELF shared object."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] != b"\x7fELF":
        raise ValueError(f"{path} is no ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
        section_format, symbol_size, dynamic_format = "IIQQQQIIQQ", 24, "qQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)
        section_format, symbol_size, dynamic_format = "IIIIIIIIII", 16, "iI"
    sections = [struct.unpack_from(order + section_format, data, shoff + index * shentsize) for index in range(shnum)]

    def strings(section_index):
        offset = sections[section_index][4]
        return lambda at: data[offset + at:data.index(b"\0", offset + at)].decode()

    needed, exported, version_needs = [], set(), {}
    for _, kind, _, _, offset, size, link, info, _, entsize in sections:
        if kind == SHT_DYNAMIC:
            name = strings(link)
            for at in range(offset, offset + size, entsize):
                tag, value = struct.unpack_from(order + dynamic_format, data, at)
                if tag == DT_NEEDED:
                    needed.append(name(value))
        elif kind == SHT_DYNSYM:
            name = strings(link)
            for at in range(offset + symbol_size, offset + size, symbol_size):
                if wide:
                    st_name, info, other, shndx = struct.unpack_from(order + "IBBH", data, at)
                else:
                    st_name, _, _, info, other, shndx = struct.unpack_from(order + "IIIBBH", data, at)
                if (shndx != 0 and info >> 4 in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE)
                        and other & 3 in (STV_DEFAULT, STV_PROTECTED)):
                    exported.add(name(st_name))
        elif kind == SHT_GNU_VERNEED:
            # info entries, each a library with a chain of the versions needed from it.
            name = strings(link)
            at = offset
            for _ in range(info):
                _, count, file_name, aux, following = struct.unpack_from(order + "HHIII", data, at)
                versions = version_needs.setdefault(name(file_name), set())
                aux_at = at + aux
                for _ in range(count):
                    _, _, _, version_name, aux_following = struct.unpack_from(order + "IHHII", data, aux_at)
                    versions.add(name(version_name))
                    aux_at += aux_following
                at += following
    section_name = strings(shstrndx)
    return needed, exported, version_needs, [section_name(section[0]) for section in sections]


def version_number(version):
    """("GLIBC", (2, 17)) for "GLIBC_2.17"; None for a version without a number."""
    match = re.fullmatch(r"([A-Z]+)_(\d+(?:\.\d+)*)", version)
    return (match[1], tuple(int(part) for part in match[2].split("."))) if match else None


def built(module):
    return os.path.join(MODULE_DIR, module + SUFFIX)


@unittest.skipUnless(sys.platform.startswith("linux"), "the modules are ELF files on Linux only")
class SelfContainedModules(unittest.TestCase):
    def test_each_module_needs_only_the_c_library(self):
        for module in MODULES:
            with self.subTest(module=module):
                needed, *_ = read_elf(built(module))
                self.assertTrue(any(name.startswith("libc.so.") for name in needed), needed)
                unexpected = [name for name in needed
                              if not ALLOWED.fullmatch(name)
                              and not (INSTRUMENTED and SANITIZER_RUNTIMES.fullmatch(name))]
                self.assertEqual(unexpected, [], f"{module} needs {needed}")

    def test_each_module_exports_only_its_entry(self):
        for module in MODULES:
            with self.subTest(module=module):
                _, exported, *_ = read_elf(built(module))
                self.assertEqual(exported, {"PyInit_" + module})

    def test_no_module_needs_a_glibc_above_2_17(self):
        for module in MODULES:
            with self.subTest(module=module):
                _, _, version_needs, _ = read_elf(built(module))
                versions = {version for needs in version_needs.values() for version in needs}
                # A module with no version needs at all would say nothing here.
                self.assertTrue(any(version.startswith("GLIBC_") for version in versions), version_needs)
                too_new = []
                for version in versions:
                    number = version_number(version)
                    if number is None:
                        continue  # the name of the library itself, "libc.so.6"
                    family, parts = number
                    if INSTRUMENTED and family not in VERSION_FLOORS:
                        continue  # the sanitizer runtimes are not shipped
                    if family not in VERSION_FLOORS or parts > VERSION_FLOORS[family]:
                        too_new.append(version)
                self.assertEqual(sorted(too_new), [], f"{module} needs {version_needs}")

    def test_the_version_reader_sees_a_need_above_the_floor(self):
        # The reader itself: a shared object that calls arc4random, linked the
        # plain way, needs GLIBC_2.36, and the floor test above must see that.
        source = "#include <stdlib.h>\nunsigned f(void) { return arc4random(); }\n"
        with tempfile.TemporaryDirectory() as folder:
            library = os.path.join(folder, "libprobe.so")
            compiler = shutil.which("cc") or shutil.which("gcc")
            if compiler is None:
                self.skipTest("no C compiler to make the probe")
            done = subprocess.run([compiler, "-shared", "-fPIC", "-x", "c", "-", "-o", library],
                                  input=source, capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                self.skipTest(f"this C library has no arc4random: {done.stderr.strip()}")
            _, _, version_needs, _ = read_elf(library)
        self.assertIn("GLIBC_2.36", version_needs.get("libc.so.6", set()))


def shipped(module):
    """The files a module's component puts into a host's folder: the module and its type stubs."""
    return {module + SUFFIX, module + ".pyi"}


def configured_prefix():
    with open(os.path.join(os.environ["VELMORA_BUILD_DIR"], "CMakeCache.txt"), encoding="utf-8") as file:
        return next(line.split("=", 1)[1].strip() for line in file if line.startswith("CMAKE_INSTALL_PREFIX:"))


# Loads the given modules, the installer first as a host does, and reports
# where they came from and the estimate of a seeded run.
HOST_RUN = """
import json, random, sys
modules = [__import__(name) for name in {modules!r}]
import Velmora
random.seed(7)
percentage = Velmora.Velmora_Percentage(1, 100, 20, 50)
print(json.dumps({{"percentage": percentage, "from": [module.__file__ for module in modules]}}))
"""


def run_in(folder, path, modules):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    done = subprocess.run([PYTHON, "-c", HOST_RUN.format(modules=modules)], cwd=folder, env=environment,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"the host run failed:\n{done.stderr}")
    return done.stdout.splitlines(), json.loads(done.stdout.splitlines()[-1])


class Install(unittest.TestCase):
    def test_install_gives_a_working_host_folder(self):
        with tempfile.TemporaryDirectory() as host:
            shutil.copyfile(os.environ["VELMORA_SAMPLE_INDEX_HTML"], os.path.join(host, "index.html"))
            for name in os.listdir(STAND_INS):
                if name.endswith(".py"):
                    shutil.copyfile(os.path.join(STAND_INS, name), os.path.join(host, name))
            before = set(os.listdir(host))
            output = cmake_install(host)
            self.assertEqual(set(os.listdir(host)) - before, shipped(MODULES[0]) | shipped(MODULES[1]))
            # Given a host's folder, the install has nothing to point out.
            self.assertNotIn("where no host imports them", output)

            output, installed = run_in(host, [host], ["Add_strategy_Velmora", "Velmora"])
            with open(os.path.join(host, "index.html")) as file:
                lines = file.read().splitlines()

        self.assertEqual({os.path.dirname(os.path.realpath(path)) for path in installed["from"]},
                         {os.path.realpath(host)})
        # The installer reports only what went wrong; the estimate prints its progress line.
        self.assertEqual(output[:-1], ["Please wait while calculating the probability ..."])
        marvessa = next(number for number, line in enumerate(lines) if 'value="Marvessa"' in line)
        self.assertEqual(lines[marvessa + 1].strip(), '<option value="Velmora">Velmora</option>')
        self.assertEqual(sum('value="Velmora"' in line for line in lines), 1)
        # The same seeded estimate as the module of the build tree gives.
        _, from_build = run_in(MODULE_DIR, [MODULE_DIR, STAND_INS], ["Velmora"])
        self.assertEqual(installed["percentage"], from_build["percentage"])
        self.assertGreater(installed["percentage"], 0)

    def test_a_component_installs_its_module_alone(self):
        for component, module in (("strategy", "Velmora"), ("installer", "Add_strategy_Velmora")):
            with self.subTest(component=component), tempfile.TemporaryDirectory() as host:
                cmake_install(host, component)
                self.assertEqual(set(os.listdir(host)), shipped(module))

    @unittest.skipUnless(sys.platform.startswith("linux"), "the modules are ELF files on Linux only")
    def test_the_installed_modules_are_stripped_and_keep_what_the_runtime_uses(self):
        with tempfile.TemporaryDirectory() as host:
            cmake_install(host)
            for module in MODULES:
                with self.subTest(module=module):
                    needed, exported, version_needs, sections = read_elf(os.path.join(host, module + SUFFIX))
                    self.assertEqual([name for name in sections if name.startswith(".debug") or name == ".symtab"],
                                     [], f"{module} as installed")
                    self.assertEqual((needed, exported, version_needs), read_elf(built(module))[:3])

    @unittest.skipUnless(configured_prefix() == "/usr/local", "this build was configured with its own prefix")
    def test_an_install_into_the_system_prefix_says_where_and_how_to_name_a_host(self):
        # Under DESTDIR, so that nothing lands in the system prefix itself.
        for component in (None, "strategy", "installer"):
            with self.subTest(component=component), tempfile.TemporaryDirectory() as staging:
                output = cmake_install(None, component, env={"DESTDIR": staging})
                lines = [line for line in output.splitlines() if "where no host imports them" in line]
                landed = os.path.join(staging, "usr", "local")
                self.assertEqual(lines, [f"-- The modules went into {landed}, where no host imports them; give the "
                                         f'host\'s folder with: cmake --install "{os.environ["VELMORA_BUILD_DIR"]}" '
                                         "--prefix /path/to/host"])
                wanted = {"strategy": ["Velmora"], "installer": ["Add_strategy_Velmora"]}.get(component, MODULES)
                self.assertEqual(set(os.listdir(landed)), set().union(*(shipped(module) for module in wanted)))


if __name__ == "__main__":
    unittest.main()
