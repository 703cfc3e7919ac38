"""The module surface: table order, docstrings, signatures, argument errors, panics."""
import inspect
import sys

import pytest

import brenvik
import _brenvik_testing as t


def test_engine_version():
    assert brenvik.engine_version() == "1.4.0"
    with pytest.raises(TypeError):
        brenvik.engine_version("x")
    with pytest.raises(TypeError):
        brenvik.engine_version(x=1)


def test_all_lists_the_functions_in_table_order():
    # Later functions join in their table place; the order of those present must hold.
    order = ["engine_version", "validate_graph_json", "compile_graph_yaml", "resolve_model",
             "available_providers", "list_components", "list_prebuilt", "run_component", "run_prebuilt"]
    present = [n for n in order if hasattr(brenvik, n)]
    assert brenvik.__all__ == present
    assert "EnginePanic" not in brenvik.__all__


def test_docstrings_and_signatures():
    assert brenvik.engine_version.__doc__ == "The version of the bound native engine."
    assert str(inspect.signature(brenvik.engine_version)) == "()"
    assert str(inspect.signature(t.echo_opt)) == "(a, b=None, c=None)"
    assert brenvik.engine_version.__module__ == "brenvik"


@pytest.mark.parametrize("call, message", [
    (lambda: t.echo3("a", "b", "c", "d"), "echo3() takes 3 positional arguments but 4 were given"),
    (lambda: t.fail("a", "b"), "fail() takes 1 positional arguments but 2 were given"),
    (lambda: t.echo_opt("a", "b", "c", "d"), "echo_opt() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: t.echo3("a", "b", "c", zz="d"), "echo3() got an unexpected keyword argument 'zz'"),
    (lambda: t.echo3("a", "b", "c", a="d"), "echo3() got multiple values for argument 'a'"),
    (lambda: t.echo3(), "echo3() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    (lambda: t.echo3("a"), "echo3() missing 2 required positional arguments: 'b' and 'c'"),
    (lambda: t.echo3("a", c="c"), "echo3() missing 1 required positional argument: 'b'"),
    (lambda: t.echo_opt(), "echo_opt() missing 1 required positional argument: 'a'"),
])
def test_argument_count_and_keyword_errors_have_no_note(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("call, message, param", [
    (lambda: t.echo3(1, "b", "c"), "'int' object is not an instance of 'str'", "a"),
    (lambda: t.echo3("a", None, "c"), "'None' is not an instance of 'str'", "b"),
    (lambda: t.echo_opt("a", c=b"x"), "'bytes' object is not an instance of 'str'", "c"),
])
def test_conversion_errors_carry_the_parameter_note(call, message, param):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    if sys.version_info >= (3, 11):
        assert info.value.__notes__ == [f"while processing '{param}'"]


def test_unpaired_surrogate_is_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError) as info:
        t.echo3("a", "b\ud800", "c")
    if sys.version_info >= (3, 11):
        assert info.value.__notes__ == ["while processing 'b'"]


def test_optional_none_is_absent_and_empty_is_text():
    assert t.echo_opt("a") == "str:a\n<absent>\n<absent>\n"
    assert t.echo_opt("a", None, "") == "str:a\n<absent>\nstr:\n"
    assert t.echo_opt(c="z", a="x") == "str:x\n<absent>\nstr:z\n"

    class S(str):
        pass
    assert t.echo3(S("s"), "é", "\U0001F600") == "str:s\nstr:é\nstr:\U0001F600\n"


def test_error_message_is_value_error_unchanged():
    with pytest.raises(ValueError) as info:
        t.fail("unknown prebuilt agent 'x' — é")
    assert info.value.args == ("unknown prebuilt agent 'x' — é",)


def test_panic_is_base_exception_not_exception():
    with pytest.raises(BaseException) as info:
        try:
            t.panic("invariant broke")
        except Exception:  # must not catch it
            pytest.fail("a panic was caught as Exception")
    assert type(info.value).__name__ == "EnginePanic"
    assert info.value.args == ("invariant broke",)
    with pytest.raises(BaseException) as again:
        t.throw_plain()
    assert type(again.value) is type(info.value)
    # The module stays usable after a panic.
    assert t.echo_opt("a") == "str:a\n<absent>\n<absent>\n"
