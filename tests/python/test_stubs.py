"""The type stubs against the built module: each signature as the module reports it, and
mypy --strict over a typed caller of every function."""
import ast
import inspect
import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import brenvik

HERE = pathlib.Path(__file__).parent
MODULE_DIR = pathlib.Path(brenvik.__file__).parent
# Installed from a wheel, the module's stubs must be found the way a user's tools find them;
# in the build tree they sit beside the built module.
INSTALLED = MODULE_DIR == pathlib.Path(sysconfig.get_paths()["platlib"])


def stub_tree():
    return ast.parse((MODULE_DIR / "brenvik.pyi").read_text())


def stub_functions():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.FunctionDef)}


def first_sentence(doc):
    text = " ".join(doc.split())
    end = text.find(". ")
    return text if end < 0 else text[:end + 1]


def test_stub_files_are_where_tools_look():
    beside = MODULE_DIR / "brenvik.pyi"
    assert beside.is_file()
    if INSTALLED:
        assert (MODULE_DIR / "brenvik-stubs" / "__init__.pyi").read_text() == beside.read_text()


def test_all_and_function_set_match_the_module():
    tree = stub_tree()
    stub_all = next(ast.literal_eval(node.value) for node in tree.body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert stub_all == brenvik.__all__
    assert list(stub_functions()) == brenvik.__all__


@pytest.mark.parametrize("name", brenvik.__all__)
def test_signature_and_docstring(name):
    stub = stub_functions()[name]
    runtime = inspect.signature(getattr(brenvik, name))
    args = stub.args
    assert not (args.posonlyargs or args.kwonlyargs or args.vararg or args.kwarg)
    required = len(args.args) - len(args.defaults)
    stub_params = [(a.arg, inspect.Parameter.empty if i < required else ast.literal_eval(args.defaults[i - required]))
                   for i, a in enumerate(args.args)]
    assert stub_params == [(p.name, p.default) for p in runtime.parameters.values()]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in runtime.parameters.values())
    # Every argument is a str, an optional one str or None; every result is a str.
    for a, (_, default) in zip(args.args, stub_params):
        assert ast.unparse(a.annotation) == ("str" if default is inspect.Parameter.empty else "str | None")
    assert ast.unparse(stub.returns) == "str"
    assert ast.get_docstring(stub) == first_sentence(getattr(brenvik, name).__doc__)


def test_engine_panic_is_declared_as_the_module_attribute():
    panic = next(node for node in stub_tree().body if isinstance(node, ast.ClassDef))
    assert panic.name == "EnginePanic"
    assert [ast.unparse(b) for b in panic.bases] == ["BaseException"]
    assert panic.decorator_list == []
    # The module's attribute is the type its calls raise, made when the module loads.
    runtime = brenvik.EnginePanic
    assert (runtime.__module__, runtime.__name__, runtime.__bases__) == ("brenvik", "EnginePanic", (BaseException,))
    assert first_sentence(runtime.__doc__) == ast.get_docstring(panic)
    assert "EnginePanic" not in brenvik.__all__
    # The test-only module links its own copy of the engine, hence its own type of that name.
    testing = pytest.importorskip("_brenvik_testing")
    with pytest.raises(BaseException) as info:
        testing.panic("x")
    assert (type(info.value).__module__, type(info.value).__name__) == ("brenvik", "EnginePanic")
    assert type(info.value).__doc__ == runtime.__doc__


def test_mypy_strict_over_a_typed_caller(tmp_path):
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import brenvik\n\nbrenvik.resolve_model(3)\nn: int = brenvik.list_components()\n")
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    if not INSTALLED:
        env["MYPYPATH"] = str(MODULE_DIR)
    cache = HERE.parent.parent / "build" / "mypy-cache"
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(cache),
         str(HERE / "typed" / "usage.py"), str(wrong)],
        cwd=tmp_path, env=env, capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if ": error: " in line]
    # The typed caller is clean; the wrong one fails on exactly its two lines.
    assert [line.split(" error: ")[0] for line in lines] == ["wrong.py:3:", "wrong.py:4:"], result.stdout
    assert 'Argument 1 to "resolve_model" has incompatible type "int"; expected "str"' in lines[0]
    assert 'Incompatible types in assignment (expression has type "str", variable has type "int")' in lines[1]


def test_typed_caller_runs():
    result = subprocess.run([sys.executable, str(HERE / "typed" / "usage.py")],
                            capture_output=True, text=True, check=True)
    assert result.stdout.splitlines()[0] == "1.4.0"
    assert result.stdout.splitlines()[-1] == "unknown prebuilt agent 'nobody'"
