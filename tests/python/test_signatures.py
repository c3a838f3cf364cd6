"""What inspect, help() and an editor see of the two modules: the text
signatures of the seven functions, and the type stubs installed beside them.
"""

import ast
import inspect
import os
import pydoc
import tempfile
import unittest

import Velmora

from support import load_installer
from test_packaging import cmake_install

# Each function's parameters, in order; every one is required and may be
# given by position or by keyword.
PARAMETERS = {
    "Velmora": {
        "Velmora_Strategy": ["casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                             "number", "to_addr", "version", "liveStats"],
        "Velmora_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
        "Velmora_Percentage": ["base_unit", "initial_balance", "goal", "max_loss"],
        "Velmora_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal", "max_loss"],
    },
    "Add_strategy_Velmora": {
        name: ["file_path", "code_to_add", "target_line"]
        for name in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
    },
}
MODULES = {"Velmora": Velmora, "Add_strategy_Velmora": load_installer()}
COMPONENTS = {"Velmora": "strategy", "Add_strategy_Velmora": "installer"}


def shown(parameters):
    return [(parameter.name, parameter.kind, parameter.default) for parameter in parameters]


def expected(names):
    return [(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty) for name in names]


class TextSignatures(unittest.TestCase):
    def test_each_function_shows_its_parameters_and_no_documentation_text(self):
        for module_name, functions in PARAMETERS.items():
            module = MODULES[module_name]
            for name, names in functions.items():
                with self.subTest(function=name):
                    function = getattr(module, name)
                    self.assertEqual(shown(inspect.signature(function).parameters.values()), expected(names))
                    self.assertIsNone(function.__doc__)
                    self.assertIn(f"{name}({', '.join(names)})", pydoc.render_doc(function, renderer=pydoc.plaintext))

    def test_the_signature_binds_as_the_function_does(self):
        # The shown signature is the binding: a keyword call built from it is
        # taken, and one with a name it lacks is refused.
        signature = inspect.signature(Velmora.Velmora_Simulator)
        arguments = dict(zip(signature.parameters, (1, 100, 20, 50)))
        self.assertIn(Velmora.Velmora_Simulator(**dict(reversed(arguments.items()))), ("yes", "no"))
        with self.assertRaises(TypeError):
            Velmora.Velmora_Simulator(**arguments, number=None)


def stub_parameters(path):
    """{function: [parameter names]} of a stub file, checking each is a plain positional-or-keyword one."""
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), filename=path)
    functions = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            assert not (arguments.posonlyargs or arguments.kwonlyargs or arguments.vararg or arguments.kwarg
                        or arguments.defaults), f"{node.name} in {path} has parameters of another kind"
            assert all(argument.annotation is not None for argument in arguments.args), node.name
            assert node.returns is not None, node.name
            functions[node.name] = [argument.arg for argument in arguments.args]
    return functions


class InstalledStubs(unittest.TestCase):
    def test_each_component_installs_the_stubs_of_its_module_matching_its_signatures(self):
        for module_name, component in COMPONENTS.items():
            with self.subTest(component=component), tempfile.TemporaryDirectory() as host:
                cmake_install(host, component)
                stub = os.path.join(host, module_name + ".pyi")
                self.assertTrue(os.path.isfile(stub), os.listdir(host))
                declared = stub_parameters(stub)
                self.assertEqual(declared, PARAMETERS[module_name])
                module = MODULES[module_name]
                self.assertEqual({name: [parameter for parameter in inspect.signature(getattr(module, name)).parameters]
                                  for name in declared}, declared)


if __name__ == "__main__":
    unittest.main()
