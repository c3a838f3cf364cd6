"""Registers the Velmora strategy in a copy of a sample host index.html.

The installer does its work while the host loads it, from the directory of
the module's own file. So the module is copied beside the copy of the page
and loaded there by a fresh interpreter, as a host that is not frozen would
load it; then the line that the page gained is shown.
"""

import importlib.machinery
import os
import shutil
import subprocess
import sys

MODULE_NAME = "Add_strategy_Velmora"
SAMPLE_INDEX_HTML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_index.html")
MARVESSA_OPTION = '<option value="Marvessa">Marvessa</option> '


def run(module_dir: str, work_dir: str, page: str = SAMPLE_INDEX_HTML) -> None:
    """Loads the installer beside a copy of page, named index.html, in work_dir."""
    os.makedirs(work_dir, exist_ok=True)
    index_html = os.path.join(os.path.abspath(work_dir), "index.html")
    shutil.copyfile(page, index_html)
    module_file = MODULE_NAME + importlib.machinery.EXTENSION_SUFFIXES[0]
    shutil.copy2(os.path.join(module_dir, module_file), work_dir)

    # Only work_dir on the path, so that the copy is the module loaded; and
    # no _MEIPASS, since this is no frozen host.
    environment = dict(os.environ, PYTHONPATH=os.path.abspath(work_dir))
    loaded = subprocess.run([sys.executable, "-c", f"import {MODULE_NAME}"], cwd=work_dir, env=environment,
                            capture_output=True, text=True, check=True)
    if loaded.stdout:
        # The installer reports only what went wrong.
        raise RuntimeError(f"the installer did not register the strategy: {loaded.stdout.strip()}")

    with open(index_html) as file:
        lines = file.read().splitlines()
    anchor = next(number for number, line in enumerate(lines) if MARVESSA_OPTION in line)
    print(f"Velmora registered in {index_html}, line {anchor + 2}, after the Marvessa option:")
    print(lines[anchor + 1])


if __name__ == "__main__":
    run(sys.argv[1], sys.argv[2])
