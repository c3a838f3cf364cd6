"""Peak memory of one insertion into a 100 MB file, against the plain Python rendering.

Each measurement runs in a fresh child, which loads the installer over an
empty folder (where it only reports the missing index.html) and then makes
one add_code_after_line call on a copy of the file. Both ways the module
writes are measured: through a copy that replaces the file (a file with one
link), and the rewrite in place under its journal (the file given a second
name, as every load writes on Windows). Two figures per run:
the growth of the child's resident set at its peak over what it held before
the call (the peak is reset first where Linux allows), and the peak of the
runtime's own allocations (tracemalloc, in a run of its own). Both are given
as multiples of the file's size; the goal is under 2.5. The plain
rendering's figure depends on the length of the lines (one str per line), so
files of three line lengths are measured.

Usage: bench_installer_memory.py [--megabytes N]
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

ANCHOR = '<option value="Marvessa">Marvessa</option> '
CODE1 = "\n" + " " * 44 + '<option value="Velmora">Velmora</option>\n'
GOAL = 2.5

CHILD = textwrap.dedent("""
    import sys
    from support import load_installer
    how, implementation, path = sys.argv[1:4]
    installer = load_installer()

    if implementation == "module":
        add_code = installer.add_code_after_line
    else:
        from installer_reference import reference_add_code
        add_code = lambda *args: reference_add_code(1, *args)

    def status(field):
        with open("/proc/self/status") as file:
            for line in file:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        return None

    if how == "tracemalloc":
        import tracemalloc
        tracemalloc.start()
        add_code(path, %(code)r, %(anchor)r)
        print(tracemalloc.get_traced_memory()[1])
    else:
        try:
            with open("/proc/self/clear_refs", "w") as file:
                file.write("5")  # resets the peak resident set to the current one
        except OSError:
            pass
        before = status("VmRSS")
        add_code(path, %(code)r, %(anchor)r)
        peak = status("VmHWM")
        print(peak - before if before is not None and peak is not None else "")
""") % {"code": CODE1, "anchor": ANCHOR}


def make_file(path, size, line_end, line_length, odd_character=None):
    """About `size` bytes of lines of `line_length` characters (line end
    aside) with the anchor in the middle."""
    line = ("<p>" + "x" * (line_length - 7) + "</p>" + line_end).encode()
    count = size // len(line)
    with open(path, "wb") as file:
        block = line * 1000
        for written in range(0, count, 1000):
            if written <= count // 2 < written + 1000:
                file.write(("        " + ANCHOR + line_end).encode())
                if odd_character:
                    file.write(f"        <!-- {odd_character} -->{line_end}".encode())
            file.write(block)
    return os.path.getsize(path)


def folder_of(module):
    return os.path.dirname(importlib.util.find_spec(module).origin)


def measure(how, implementation, source, work):
    shutil.copyfile(source, work)
    second_name = work + ".second-name"
    if os.path.lexists(second_name):
        os.remove(second_name)
    in_place = implementation == "module in place"
    if in_place:
        os.link(work, second_name)
        implementation = "module"
    before = os.stat(work).st_ino
    # The child loads the installer with the tests' loader, whose support
    # module finds the modules and the stand-ins through these.
    environment = dict(os.environ, VELMORA_MODULE_DIR=folder_of("Add_strategy_Velmora"),
                       VELMORA_STAND_INS=folder_of("Percentages"))
    result = subprocess.run([sys.executable, "-c", CHILD, how, implementation, work], capture_output=True, text=True,
                            env=environment, check=False)
    if result.returncode != 0 or not result.stdout.strip():
        raise SystemExit(f"the child failed: {result.stderr or result.stdout}")
    with open(work, "rb") as file:
        registered = file.read().count(b'<option value="Velmora">') == 1
    if not registered:
        raise SystemExit(f"{implementation} did not insert the option: {result.stdout}")
    if implementation == "module" and (os.stat(work).st_ino == before) != in_place:
        raise SystemExit("the module wrote the file the other way than the one measured")
    return int(result.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=100)
    options = parser.parse_args()
    size = options.megabytes * 1000 * 1000
    # (what the file is, its line ends, its line length, a character it holds once)
    variants = [
        ("lines of 30 characters", "\n", 30, None),
        ("lines of 80 characters", "\n", 80, None),
        ("lines of 1000 characters", "\n", 1000, None),
        ("80, CR LF line ends", "\r\n", 80, None),
        ("80, one beyond Latin-1", "\n", 80, "\u20ac"),
    ]
    failed = False
    with tempfile.TemporaryDirectory(prefix="bench-installer-") as folder:
        source = os.path.join(folder, "source.html")
        work = os.path.join(folder, "index.html")
        print(f"{'file':32} {'implementation':16} {'peak RSS growth':>16} {'tracemalloc peak':>17}")
        for name, line_end, line_length, odd_character in variants:
            file_size = make_file(source, size, line_end, line_length, odd_character)
            for implementation in ("module", "module in place", "rendering"):
                rss = measure("rss", implementation, source, work)
                traced = measure("tracemalloc", implementation, source, work)
                print(f"{name:32} {implementation:16} {rss / file_size:15.2f}x {traced / file_size:16.2f}x")
                if implementation != "rendering" and max(rss, traced) >= GOAL * file_size:
                    failed = True
        print(f"goal for the module: under {GOAL}x the file's size ({size // 1000000} MB files)")
    if failed:
        raise SystemExit("the module's peak is over the goal")


if __name__ == "__main__":
    main()
