"""The installer's three operations as plain Python, rewriting the file in place.

`placement` is 1, 2 or 3: after the anchor line, after the line that follows
it, or after the third line that follows it.
"""


def reference_add_code(placement, file_path, code_to_add, target_line):
    try:
        with open(file_path) as file:
            lines = file.readlines()
        new_lines = []
        found = False
        i = 0
        while i < len(lines):
            line = lines[i]
            new_lines.append(line)
            if not found and target_line in line:
                if placement == 1 and line.endswith("\n"):
                    new_lines[-1] = line.rstrip("\n")
                elif placement == 2 and i + 1 < len(lines):
                    i += 1
                    new_lines.append(lines[i])
                elif placement == 3 and i + 3 < len(lines):
                    new_lines.extend(lines[i + 1:i + 4])
                    i += 3
                new_lines.append(code_to_add)
                found = True
            i += 1
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        with open(file_path, "w") as file:
            file.writelines(new_lines)
    except Exception as error:
        print(f"An error occurred: {error}")
