"""The type stub describes the module as it is: the same names and parameters."""

import ast
import pathlib
import re

import veltrane


def stub():
    path = pathlib.Path(veltrane.__file__).with_name("__init__.pyi")
    return ast.parse(path.read_text())


def test_the_stub_defines_every_public_name():
    tree = stub()
    defined = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    defined |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert set(veltrane.__all__) <= defined


def test_the_stub_functions_take_the_parameters_of_the_module():
    for node in stub().body:
        if isinstance(node, ast.FunctionDef):
            # The module's docstrings open with the signature in Python's terms.
            signature = getattr(veltrane, node.name).__doc__.splitlines()[0]
            documented = re.findall(r"(\w+)(?:=None|=False)?[,)]", signature.split("->")[0])
            arguments = node.args
            stubbed = [a.arg for a in arguments.args] + [a.arg for a in arguments.kwonlyargs]
            assert stubbed == documented, node.name
            assert (["*"] if arguments.kwonlyargs else []) == (["*"] if ", *," in signature else [])


def test_the_stub_pose_has_the_attributes_of_the_module_pose():
    pose_class = next(n for n in stub().body if isinstance(n, ast.ClassDef) and n.name == "Pose")
    stubbed = {n.name for n in pose_class.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("__")}
    public = {name for name in dir(veltrane.Pose) if not name.startswith("_")}
    assert stubbed == public
