"""Every python block of README.md runs alone in a fresh interpreter and gives the results
its comments show (the convention is in doc_examples.py)."""
import pathlib

import pytest

from doc_examples import python_blocks, run_block

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = python_blocks(README.read_text())


def test_the_readme_has_python_blocks():
    assert len(BLOCKS) >= 5


@pytest.mark.parametrize("source", [s for _, s in BLOCKS], ids=["line%d" % n for n, _ in BLOCKS])
def test_block_runs_alone_and_gives_what_it_shows(source):
    run_block(source)


@pytest.mark.parametrize("source, fault", [
    ("x = 1\nx + 1  # -> 2\n", None),
    ("x = 1\nx + 1  # -> 3\n", "line 2 shows 3 but gives 2"),
    ("[1,\n 2]\n# -> [1,\n#    2]\n# prose\n", None),
    ("[1, 2]\n# -> [1,\n#    3]\n", "shows [1, 3]"),
    ("x = 1  # -> 1\n", "follows no expression statement"),
    ("len('ab')  # 2, a remark and no result\n", None),
])
def test_shown_results_are_checked(source, fault):
    if fault is None:
        run_block(source)
    else:
        with pytest.raises(AssertionError, match=fault.replace("[", r"\[")):
            run_block(source)
