"""What python312.dll offers a Windows extension module, and what a Windows
module imports and exports.

The offer is read from the 3.12 headers as the Windows build sees them: the
headers are run through the target compiler's preprocessor with the
project's Windows pyconfig.h, and every declaration of the runtime's headers
that comes out marked dllimport is a PyAPI_FUNC (a function) or a
PyAPI_DATA (an object). Declarations of other platforms' branches are gone
by then. The PE files are read directly, so no binary tool is needed.
"""

import os
import re
import struct
import subprocess

LINE_MARKER = re.compile(r'#\s+\d+\s+"((?:[^"\\]|\\.)*)"')
DLLIMPORT = "__attribute__((dllimport))"
ATTRIBUTE = re.compile(r"__attribute__\s*\(\(")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
C_WORDS = {"extern", "const", "volatile", "struct", "union", "enum", "unsigned", "signed", "char", "short",
           "int", "long", "float", "double", "void", "_Bool", "bool", "wchar_t", "inline", "static"}


def _without_attributes(text):
    """The text with every __attribute__((...)) group taken out."""
    while (match := ATTRIBUTE.search(text)) is not None:
        depth, at = 2, match.end()
        while depth:
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        text = text[:match.start()] + " " + text[at:]
    return text


def _declared(declaration):
    """(name, "FUNC" or "DATA") of one declaration, the dllimport mark removed."""
    text = _without_attributes(declaration)
    for match in IDENTIFIER.finditer(text):
        if match[0] in C_WORDS:
            continue
        rest = text[match.end():].lstrip()
        if rest[:1] in ("(", ")", ";", "[", ","):
            # `int (*PyOS_InputHook)(void)` is an object: a function pointer.
            return match[0], "FUNC" if rest[:1] == "(" else "DATA"
    raise ValueError(f"no declared name in: {declaration.strip()}")


def declared_names(compiler, include_dir):
    """{name: "FUNC" or "DATA"} of everything the headers import from the runtime.

    With PY_SSIZE_T_CLEAN the headers rename the argument parsers to their
    Py_ssize_t forms (_PyArg_ParseTupleAndKeywords_SizeT); the runtime offers
    both, so both readings count."""
    names = {}
    for prelude in ("", "#define PY_SSIZE_T_CLEAN\n"):
        names.update(_declared_in(compiler, include_dir, prelude + "#include <Python.h>\n"))
    return names


def _declared_in(compiler, include_dir, source):
    done = subprocess.run([compiler, "-E", "-x", "c++", "-std=c++20", "-I", include_dir, "-"],
                          input=source, capture_output=True, text=True, check=True, timeout=300)
    include_dir = os.path.realpath(include_dir) + os.sep
    # Only the runtime's own headers count, not those of the C runtime.
    kept, in_runtime = [], False
    for line in done.stdout.splitlines():
        marker = LINE_MARKER.match(line)
        if marker:
            in_runtime = os.path.realpath(marker[1]).startswith(include_dir)
        elif in_runtime:
            kept.append(line)
    text = "\n".join(kept)
    names = {}
    at = text.find(DLLIMPORT)
    while at >= 0:
        end = text.find(";", at)
        name, kind = _declared(text[at + len(DLLIMPORT):end + 1])
        names[name] = kind
        at = text.find(DLLIMPORT, end)
    return names


def read_pe(path):
    """({DLL name: [imported names]}, [exported names], number of exported
    entries, section names) of a PE32+ file (a 64-bit Windows program or DLL)."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] != b"MZ":
        raise ValueError(f"{path} is no PE file")
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is no PE file")
    section_count, = struct.unpack_from("<H", data, pe + 6)
    symbol_table, symbol_count = struct.unpack_from("<II", data, pe + 12)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != 0x20B:
        raise ValueError(f"{path} is not a 64-bit PE file")
    export_rva, export_size, import_rva, _ = struct.unpack_from("<IIII", data, optional + 112)
    sections, section_names = [], []
    for index in range(section_count):
        at = optional + optional_size + index * 40
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
        sections.append((address, max(virtual_size, raw_size), raw_offset))
        # A name longer than eight bytes is "/" and its offset in the string
        # table, which follows the symbol table.
        name = data[at:at + 8].rstrip(b"\0").decode("ascii")
        if name.startswith("/") and symbol_table:
            start = symbol_table + 18 * symbol_count + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode("ascii")
        section_names.append(name)

    def offset(rva):
        for address, size, raw_offset in sections:
            if address <= rva < address + size:
                return rva - address + raw_offset
        raise ValueError(f"{path}: address {rva:#x} is in no section")

    def text(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    imports = {}
    if import_rva:
        at = offset(import_rva)
        while True:
            lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, at)
            if not (lookup or name_rva or first_thunk):
                break
            names = imports.setdefault(text(name_rva), [])
            thunk = offset(lookup or first_thunk)
            while (entry := struct.unpack_from("<Q", data, thunk)[0]) != 0:
                # The top bit marks an import by number; else a hint and a name.
                names.append(f"#{entry & 0xFFFF}" if entry >> 63 else text((entry & 0x7FFFFFFF) + 2))
                thunk += 8
            at += 20

    exports, entry_count = [], 0
    if export_rva and export_size:
        at = offset(export_rva)
        entry_count, name_count, _, names_rva = struct.unpack_from("<IIII", data, at + 20)
        for index in range(name_count):
            name_rva, = struct.unpack_from("<I", data, offset(names_rva) + 4 * index)
            exports.append(text(name_rva))
    return imports, exports, entry_count, section_names
