# Type stubs of the installer module. Loading it registers the strategy in
# the host's index.html; its three operations stay available. Each reports on
# standard output and returns None.
import os

# The release, as CHANGELOG.md names it.
__version__: str

# Set while the module loads: the inserted text (the Velmora option on a line
# of its own), the folder of the host's UI files and its index.html.
code1: str
base_path: str
file_path_html: str

def add_code_after_line(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None: ...
def add_code_after_two_lines(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None: ...
def add_code_after_three_lines(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None: ...
