"""What inspect, help() and an editor see of the two modules: the text
signatures of the seven functions, and the type stubs installed beside them,
which must declare the whole surface of each loaded module.
"""

import ast
import inspect
import os
import pydoc
import tempfile
import types
import unittest

import Velmora

from host_install import cmake_install
from support import captured_stdout, load_installer

PATH = "str | bytes | os.PathLike[str] | os.PathLike[bytes]"
AMOUNTS = [("base_unit", "float"), ("initial_balance", "float"), ("goal", "float"), ("max_loss", "float")]
CT = [("casino", "str"), ("table", "str"), ("currency", "str")]

# What each stub declares: every function with its parameters (name and
# annotation, in order; every one required and given by position or by
# keyword) and its return annotation, and every other attribute with its
# annotation.
SURFACE = {
    "Velmora": {
        "Velmora_Strategy": (CT + AMOUNTS + [("number", "object"), ("to_addr", "str"), ("version", "object"),
                                             ("liveStats", "object")], "None"),
        "Velmora_Simulator": (AMOUNTS, "Literal['yes', 'no']"),
        "Velmora_Percentage": (AMOUNTS, "float"),
        "Velmora_Optimal_Base_Unit": (CT + AMOUNTS[1:], "tuple[float, float]"),
        "__version__": "str",
    },
    "Add_strategy_Velmora": {
        **{name: ([("file_path", PATH), ("code_to_add", "str"), ("target_line", "str")], "None")
           for name in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")},
        "code1": "str",
        "base_path": "str",
        "file_path_html": "str",
        "__version__": "str",
    },
}
MODULES = {"Velmora": Velmora, "Add_strategy_Velmora": load_installer()}
COMPONENTS = {"Velmora": "strategy", "Add_strategy_Velmora": "installer"}

# The host modules and facilities that the strategy binds at load and looks
# its operations up on at each use: attributes of the module, not part of
# what a host calls, so the stub leaves them out.
BOUND_AT_LOAD = {"Corvanto", "time", "datetime", "os", "Percentages", "tkinter", "Live_Graph", "random", "pyautogui"}


def parameter_kind(arguments, argument):
    if argument in arguments.posonlyargs:
        return inspect.Parameter.POSITIONAL_ONLY
    if argument in arguments.kwonlyargs:
        return inspect.Parameter.KEYWORD_ONLY
    return inspect.Parameter.POSITIONAL_OR_KEYWORD


def stub_surface(path):
    """{name: declaration} of a stub file: for a function a list of
    (parameter, kind, annotation, has a default) and its return annotation,
    for any other name its annotation; annotations as source text. An import
    is no declaration: a stub re-exports nothing it imports."""
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), filename=path)
    surface = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            every = arguments.posonlyargs + arguments.args + arguments.kwonlyargs
            defaults = arguments.posonlyargs + arguments.args
            with_default = set(map(id, defaults[len(defaults) - len(arguments.defaults):]))
            with_default |= {id(argument) for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults)
                             if default is not None}
            parameters = [(argument.arg, parameter_kind(arguments, argument),
                           argument.annotation and ast.unparse(argument.annotation), id(argument) in with_default)
                          for argument in every]
            for catch_all, kind in ((arguments.vararg, inspect.Parameter.VAR_POSITIONAL),
                                    (arguments.kwarg, inspect.Parameter.VAR_KEYWORD)):
                if catch_all:
                    parameters.append((catch_all.arg, kind, catch_all.annotation and ast.unparse(catch_all.annotation),
                                       False))
            surface[node.name] = (parameters, node.returns and ast.unparse(node.returns))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            surface[node.target.id] = ast.unparse(node.annotation)
        elif not isinstance(node, (ast.Import, ast.ImportFrom)):
            raise AssertionError(f"{path}, line {node.lineno}: a statement a stub of this kind does not hold")
    return surface


def declared(module_name):
    """SURFACE's entry for a module in the form stub_surface gives."""
    surface = {}
    for name, declaration in SURFACE[module_name].items():
        if isinstance(declaration, tuple):
            parameters, returns = declaration
            surface[name] = ([(parameter, inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation, False)
                              for parameter, annotation in parameters], returns)
        else:
            surface[name] = declaration
    return surface


def conforms(value, annotation):
    """Whether value is of the type an annotation of the stubs spells, for the
    forms they use: plain names, | unions, Literal[...] and tuple[...]."""
    node = ast.parse(annotation, mode="eval").body

    def check(value, node):
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
            return check(value, node.left) or check(value, node.right)
        if isinstance(node, ast.Constant) and node.value is None:
            return value is None
        if isinstance(node, ast.Subscript):
            items = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
            if node.value.id == "Literal":
                return any(type(value) is type(item.value) and value == item.value for item in items)
            if node.value.id == "tuple":
                return (isinstance(value, tuple) and len(value) == len(items)
                        and all(map(check, value, items)))
        if isinstance(node, ast.Name):
            # An int is taken where a float is declared, as type checkers take it.
            kinds = {"str": str, "float": (int, float), "object": object}
            if node.id in kinds:
                return isinstance(value, kinds[node.id]) and not isinstance(value, bool)
        raise AssertionError(f"an annotation this check does not read: {annotation}")

    return check(value, node)


def public_attributes(module):
    return {name for name in vars(module) if not name.startswith("_")}


class TextSignatures(unittest.TestCase):
    def test_each_function_shows_its_parameters_and_no_documentation_text(self):
        for module_name, surface in declared_functions().items():
            module = MODULES[module_name]
            for name, (parameters, _) in surface.items():
                with self.subTest(function=name):
                    function = getattr(module, name)
                    shown = [(parameter.name, parameter.kind, parameter.default is not inspect.Parameter.empty)
                             for parameter in inspect.signature(function).parameters.values()]
                    self.assertEqual(shown, [(parameter, kind, has_default)
                                             for parameter, kind, _, has_default in parameters])
                    self.assertIsNone(function.__doc__)
                    names = ", ".join(parameter for parameter, *_ in parameters)
                    self.assertIn(f"{name}({names})", pydoc.render_doc(function, renderer=pydoc.plaintext))

    def test_the_signature_binds_as_the_function_does(self):
        # The shown signature is the binding: a keyword call built from it is
        # taken, and one with a name it lacks is refused.
        signature = inspect.signature(Velmora.Velmora_Simulator)
        arguments = dict(zip(signature.parameters, (1, 100, 20, 50)))
        self.assertIn(Velmora.Velmora_Simulator(**dict(reversed(arguments.items()))), ("yes", "no"))
        with self.assertRaises(TypeError):
            Velmora.Velmora_Simulator(**arguments, number=None)


def declared_functions():
    return {module_name: {name: declaration for name, declaration in declared(module_name).items()
                          if isinstance(declaration, tuple)}
            for module_name in SURFACE}


class InstalledStubs(unittest.TestCase):
    def test_each_component_installs_the_stub_of_the_whole_surface_of_its_module(self):
        for module_name, component in COMPONENTS.items():
            with self.subTest(component=component), tempfile.TemporaryDirectory() as host:
                cmake_install(host, component)
                stub = os.path.join(host, module_name + ".pyi")
                self.assertTrue(os.path.isfile(stub), os.listdir(host))
                surface = stub_surface(stub)
                self.assertEqual(surface, declared(module_name))

                module = MODULES[module_name]
                public = public_attributes(module)
                self.assertEqual(public - set(surface), BOUND_AT_LOAD if module is Velmora else set())
                for name in public - set(surface):
                    self.assertIsInstance(getattr(module, name), types.ModuleType, name)
                for name, declaration in surface.items():
                    value = getattr(module, name)
                    if isinstance(declaration, str):
                        self.assertTrue(conforms(value, declaration), f"{name} = {value!r} is no {declaration}")
                        continue
                    # A builtin function carries no annotations: the stub's
                    # are the only ones, and its parameters are the runtime's.
                    signature = inspect.signature(value)
                    self.assertEqual([(parameter.name, parameter.kind, parameter.annotation)
                                      for parameter in signature.parameters.values()],
                                     [(parameter, kind, inspect.Parameter.empty)
                                      for parameter, kind, *_ in declaration[0]])
                    self.assertIs(signature.return_annotation, inspect.Signature.empty)

    def test_results_are_of_the_declared_return_types(self):
        with tempfile.TemporaryDirectory() as folder:
            page = os.path.join(folder, "index.html")
            with open(page, "w") as file:
                file.write("<select>\n<option>A</option>\n</select>\n")
            calls = {
                "Velmora": {
                    "Velmora_Simulator": (1, 100, 20, 50),
                    "Velmora_Percentage": (1, 100, 20, 50),
                    "Velmora_Optimal_Base_Unit": ("Stake", "Lightning Roulette", "USD", 100, 20, 50),
                },
                "Add_strategy_Velmora": {
                    name: (page, "<option>B</option>\n", "<option>A</option>")
                    for name in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
                },
            }
            for module_name, functions in calls.items():
                for name, arguments in functions.items():
                    with self.subTest(function=name), captured_stdout():
                        result = getattr(MODULES[module_name], name)(*arguments)
                        returns = SURFACE[module_name][name][1]
                        self.assertTrue(conforms(result, returns), f"{name} gave {result!r}, declared {returns}")


if __name__ == "__main__":
    unittest.main()
