"""docs/components.md against the engine: every kind and prebuilt agent documented, every
example giving what the page shows, and every parameter table matching what the kind reads,
requires and type-checks."""
import functools
import json
import pathlib
import re
import subprocess
import sys

import pytest

import brenvik
from doc_examples import python_blocks, run_block

PAGE = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "components.md").read_text()
KINDS = json.loads(brenvik.list_components())
AGENTS = json.loads(brenvik.list_prebuilt())


def sections():
    """Section title -> its text, for the page's "## " sections."""
    parts = re.split(r"^## (.+)$", PAGE, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def table(text, first_header):
    """The rows (lists of cells) of the table in `text` whose first header cell is `first_header`."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if re.match(r"\|\s*%s\s*\|" % re.escape(first_header), line))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows


def documented_params(kind):
    """name -> (type, default, required) of the kind's parameter table."""
    return {row[0].strip("`"): tuple(row[1:4]) for row in table(sections()[kind], "parameter")}


@functools.lru_cache(maxsize=None)
def block_calls(source):
    return run_block(source)


def kind_calls(kind):
    """The (params, channels) of every run_component call the kind's own examples make."""
    calls = []
    for _, source in python_blocks(sections()[kind]):
        calls += [(json.loads(p), json.loads(c)) for k, p, c in block_calls(source) if k == kind]
    return calls


def test_every_kind_and_agent_is_documented_in_catalogue_order():
    titles = list(sections())
    assert [t for t in titles if t in KINDS] == KINDS
    assert [t for t in titles if t not in KINDS] == ["How a component run works", "Prebuilt agents"]
    rows = table(sections()["Prebuilt agents"], "agent")
    assert [r[0].strip("`") for r in rows] == [a["name"] for a in AGENTS]
    for (name, tier, _input, channel, tools, approval), agent in zip(rows, AGENTS):
        assert tier == agent["tier"], name
        assert channel.strip("`") == agent["outputChannel"], name
        assert ([] if tools == "none" else [t.strip("` ") for t in tools.split(",")]) == agent["toolNames"], name
        assert approval.startswith("yes") == agent["suspendForApproval"], name


@pytest.mark.parametrize("source", [s for _, s in python_blocks(PAGE)],
                         ids=["line%d" % n for n, _ in python_blocks(PAGE)])
def test_example_runs_alone_and_gives_what_the_page_shows(source):
    block_calls(source)


@pytest.mark.parametrize("kind", KINDS)
def test_the_table_names_every_parameter_the_kind_reads(kind):
    testing = pytest.importorskip("_brenvik_testing")
    calls = kind_calls(kind)
    assert calls, "no example of %s runs it" % kind
    read = set()
    for params, channels in calls:
        read |= set(testing.params_read(kind, json.dumps(params), json.dumps(channels)).split())
    documented = documented_params(kind)
    # A member of an object parameter ("capsule.into") is looked up by its own name.
    by_leaf = {name.rsplit(".", 1)[-1] for name in documented}
    assert sorted(read - by_leaf) == [], "read by the engine but not on the page"
    assert sorted(by_leaf - read) == [], "on the page but never read by the examples"


# In a child interpreter: a params_read whose run ends by an exception (std::bad_alloc, under an
# address-space limit far below what splitting 5 MB into one-character windows takes: their
# array alone is 80 MB), then two
# more calls, one that runs and one that fails with an error.
THROWING_RUN = r"""
import json, resource
import _brenvik_testing as testing

def address_space():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

params = json.dumps({"from": "t", "into": "o", "by": "chars", "size": 1})
big = json.dumps({"t": "x" * 5_000_000})
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (40 << 20), resource.RLIM_INFINITY))
try:
    testing.params_read("documentSplitter", params, big)
    print("returned")
except BaseException as e:  # the panic exception is not an Exception
    print("raised", type(e).__name__)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(" ".join(testing.params_read("documentSplitter", params, json.dumps({"t": "abc"})).split()))
print(" ".join(testing.params_read("documentSplitter", "[]", "{}").split()))
"""


def test_reads_after_a_run_that_threw_are_their_own():
    """The read log lives on the helper's frame; a run that throws must not leave it set. The
    stale pointer itself cannot be seen from Python (each call sets its own log before its run),
    so this checks that the calls after a throw read exactly their own names."""
    pytest.importorskip("_brenvik_testing")
    child = subprocess.run([sys.executable, "-c", THROWING_RUN], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["raised EnginePanic", "from into by size overlap", "from"]


def without(params, path):
    params = json.loads(json.dumps(params))
    *parents, leaf = path.split(".")
    holder = params
    for p in parents:
        holder = holder[p]
    holder.pop(leaf, None)
    return params, holder


WRONG_VALUE = {"string": 7, "integer": "7", "number": "7", "boolean": "yes", "string[]": "a", "array": "a",
               "object": "a"}


IS_TYPE = {
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool) and v >= 0,
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "string[]": lambda v: isinstance(v, list) and all(isinstance(x, str) for x in v),
    "array": lambda v: isinstance(v, list),
    "object": lambda v: isinstance(v, dict),
    "any": lambda v: True,
}


def lookup(params, path):
    for piece in path.split("."):
        if not isinstance(params, dict) or piece not in params:
            return None
        params = params[piece]
    return params


def failure(kind, params, channels):
    try:
        brenvik.run_component(kind, json.dumps(params), json.dumps(channels))
    except ValueError as error:
        return str(error)
    return None


@pytest.mark.parametrize("kind", KINDS)
def test_required_and_type_columns_hold(kind):
    """The examples give each parameter a value of its documented type; from an example's
    parameters, leaving out a required one names it as missing, leaving out an optional one
    still runs, and a value of another JSON type names it as invalid."""
    documented = documented_params(kind)
    calls = kind_calls(kind)
    for params, _ in calls:
        for name, (typ, _default, _required) in documented.items():
            value = lookup(params, name)
            assert value is None or IS_TYPE[typ](value), (name, typ, value)
    for name, (typ, _default, required) in documented.items():
        parent = name.rpartition(".")[0]
        example = next((c for c in calls if not parent or parent in c[0]), None)
        if example is None:
            continue
        params, channels = example
        leaf = name.rsplit(".", 1)[-1]
        reduced, _ = without(params, name)
        if required.startswith("yes"):
            assert failure(kind, reduced, channels) == (
                "component '%s': component %s: missing required param `%s`" % (kind, kind, leaf)), name
        elif required == "no":
            assert failure(kind, reduced, channels) is None, name
        # An object whose members have their own rows is checked through them.
        if typ in WRONG_VALUE and not any(other.startswith(name + ".") for other in documented):
            wrong, holder = without(params, name)
            holder[leaf] = WRONG_VALUE[typ]
            message = failure(kind, wrong, channels)
            assert message is not None and message.startswith(
                "component '%s': component %s: param `%s` is invalid: " % (kind, kind, leaf)), (name, message)
