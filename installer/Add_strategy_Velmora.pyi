# Type stubs of the installer module. Loading it registers the strategy in
# the host's index.html; its three operations stay available. Each reports on
# standard output and returns None.
import os

def add_code_after_line(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None: ...
def add_code_after_two_lines(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None: ...
def add_code_after_three_lines(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None: ...
