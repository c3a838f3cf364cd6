"""The installed stubs as a host's type checker reads them: pyright, at the
version pinned in package.json, in strict mode, over both stubs and a host
script (host_calls.py) that calls every operation rightly and wrongly.
"""

import ast
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from host_install import cmake_install
from support import PYTHON, plain_environment, skip_for_missing_tool

SOURCE_DIR = os.environ["VELMORA_SOURCE_DIR"]
HOST_CALLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_calls.py")
STUBS = ("Velmora.pyi", "Add_strategy_Velmora.pyi")
# A comment line that names the findings of the line after it.
EXPECT = re.compile(r"^\s*#\s*expect:\s*(\w+(?:\s*,\s*\w+)*)\s*$")


def pinned_version():
    with open(os.path.join(SOURCE_DIR, "package.json")) as file:
        return json.load(file)["devDependencies"]["pyright"]


def pyright_command():
    """The pinned pyright: the VELMORA_PYRIGHT setting, else the one that
    `npm ci` put into the source tree's node_modules."""
    program = os.environ.get("VELMORA_PYRIGHT") or os.path.join(SOURCE_DIR, "node_modules", ".bin", "pyright")
    if not os.path.isfile(program):
        skip_for_missing_tool(f"pyright is not installed at {program} (run `npm ci` in {SOURCE_DIR}, "
                                    "or .ci/install-packages)")
    if shutil.which("node") is None:
        skip_for_missing_tool("node is not installed: pyright runs on it")
    version = subprocess.run([program, "--version"], capture_output=True, text=True, check=True,
                             env=plain_environment()).stdout
    if version.split()[-1] != pinned_version():
        raise AssertionError(f"{program} is pyright {version.split()[-1]}, not {pinned_version()} as pinned")
    return [program]


def expected_findings(path):
    """(line, rule) of every finding that the script's "# expect:" comments name."""
    findings = []
    with open(path) as file:
        for number, line in enumerate(file, start=1):
            match = EXPECT.search(line)
            if match:
                findings += [(number + 1, rule.strip()) for rule in match.group(1).split(",")]
    return sorted(findings)


def called_operations(path, function):
    """Names of the module attributes that a function of the script calls."""
    with open(path) as file:
        tree = ast.parse(file.read())
    body = next(node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == function)
    return {node.func.attr for node in ast.walk(body)
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
            and isinstance(node.func.value, ast.Name) and node.func.value.id in ("Velmora", "Add_strategy_Velmora")}


class StrictTypeCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.command = pyright_command()

    def test_the_script_calls_every_operation_rightly_and_wrongly(self):
        operations = set()
        for stub in ("velmora/Velmora.pyi", "installer/Add_strategy_Velmora.pyi"):
            with open(os.path.join(SOURCE_DIR, stub)) as file:
                operations |= {node.name for node in ast.parse(file.read()).body if isinstance(node, ast.FunctionDef)}
        for function in ("right_calls", "wrong_calls"):
            self.assertEqual(called_operations(HOST_CALLS, function), operations, function)

    def test_stubs_are_clean_and_each_wrong_call_draws_its_findings(self):
        with tempfile.TemporaryDirectory() as host:
            cmake_install(host)
            shutil.copy(HOST_CALLS, host)
            with open(os.path.join(host, "pyrightconfig.json"), "w") as file:
                json.dump({"typeCheckingMode": "strict", "pythonVersion": "3.12"}, file)
            checked = subprocess.run(self.command + ["--outputjson", "--pythonpath", PYTHON, "--project", host,
                                                *STUBS, "host_calls.py"],
                                     cwd=host, capture_output=True, text=True, env=plain_environment())
            # pyright exits with 1 when it has findings, with more on its own faults.
            self.assertIn(checked.returncode, (0, 1), checked.stdout + checked.stderr)
            report = json.loads(checked.stdout)
            self.assertEqual(report["summary"]["filesAnalyzed"], 3, report)
            findings = {}
            for finding in report["generalDiagnostics"]:
                place = (os.path.basename(finding["file"]), finding["range"]["start"]["line"] + 1)
                findings.setdefault(place[0], []).append(
                    (place[1], finding.get("rule", finding["severity"]), finding["message"]))

        for stub in STUBS:
            self.assertEqual(findings.get(stub, []), [], stub)
        # Every line outside the "# expect:" lines, the right calls above
        # all, draws nothing; each wrong one exactly what it names.
        found = findings.get("host_calls.py", [])
        self.assertEqual(sorted((line, rule) for line, rule, _ in found), expected_findings(HOST_CALLS),
                         "\n".join(f"host_calls.py:{line}: {rule}: {message}" for line, rule, message in found))


if __name__ == "__main__":
    unittest.main()
