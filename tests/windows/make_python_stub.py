"""Writes the source and the export list of a stub python312.dll that offers
exactly what the 3.12 headers declare for Windows (python_api.py): each
function returns its first argument, so PyModuleDef_Init(&definition) gives
the definition back, as the runtime does; each object is zeroed room.

    make_python_stub.py --compiler CXX --include DIR --source OUT.cpp --def OUT.def
"""

import argparse

import python_api


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--include", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    arguments = parser.parse_args()

    names = sorted(python_api.declared_names(arguments.compiler, arguments.include).items())
    with open(arguments.source, "w") as source:
        source.write("// Stub python312.dll of the Windows load checks; written by make_python_stub.py.\n")
        source.write("// NOLINTBEGIN\nextern \"C\" {\n")
        for name, kind in names:
            if kind == "FUNC":
                source.write(f"void* {name}(void* first) {{ return first; }}\n")
            else:
                # Room for the largest object the runtime exports, a type object.
                source.write(f"alignas(16) unsigned char {name}[1024];\n")
        source.write("}\n// NOLINTEND\n")
    with open(arguments.def_file, "w") as def_file:
        def_file.write("LIBRARY python312.dll\nEXPORTS\n")
        for name, kind in names:
            def_file.write(f"    {name}{' DATA' if kind == 'DATA' else ''}\n")


if __name__ == "__main__":
    main()
