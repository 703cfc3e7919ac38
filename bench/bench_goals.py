"""The goals of large inputs at linear cost, of the JSON layer beside the native-tree parsers and
of the engine as a user's process runs it, each printed beside its measured figure, so that one
run gives the whole list.

    bench/.venv/bin/python bench/bench_goals.py [--runs N]

(with PYTHONPATH holding build/release/python and bench/, as bench/run.sh sets it). With
--runs N the measurements repeat N times and each goal shows the range of its figure.

Every figure is a named row of ROWS, which a worker process runs by name against whichever
`brenvik` and `_brenvik_testing` are on its path: bench/compare.py drives two such workers (an
old build and the working tree's) in one interleaved run. The modes of this file:

    bench_goals.py [--runs N]   the goals, every row in this process (peak rows in children)
    bench_goals.py --list       the row names, one a line
    bench_goals.py --worker     a worker: JSON requests on stdin, one JSON answer a line
    bench_goals.py --peak ROW   one peak row in this fresh process, its figure as JSON

Rows are of two kinds. A time row is a callable (its inputs made on first use and kept for the
life of the process), timed in batches of about 20 ms, a garbage collection before each batch;
a row whose call is preceded by other work (a harness.Call) runs one call a batch with only the
engine's call timed. Rows marked `sys` also give the kernel time of the call (getrusage
ru_stime), where page zeroing and compaction show. A peak row runs in a fresh child process: the
growth of VmHWM over VmRSS across its first call, the peak reset by clear_refs "5" just before,
divided by the text's UTF-8 size (x) or in MB. A row the engine under test cannot run (a
function it lacks) is "n/a", not a failure.

What each row does (the median of interleaved rounds: every contender once per round, the
order reversed every round; in a size series every size of every side in the same 7 rounds):
- read/<side>/<n>MB: ours `_brenvik_testing.json_parse(text)` (str in, the engine's tree,
  dropped, a short str out) on a run-channels document written in insertion order;
  yyjson.Document(text) and simdjson Parser.parse(text) build their native trees.
- pass/<side>/<n>MB: ours run_component("fieldExtractor", {"from":"t","into":"o"},
  '{"t": <prose>}'), one string channel in a str, '{"o": <the same prose>}' out as a str.
  orjson: orjson.dumps({"o": orjson.loads(text)["t"]}) (to bytes, no str made; the goal is
  judged against this one), and the same with .decode() (str out) beside it. yyjson:
  yyjson.Document(text).dumps() (its tree of the same document, written back to a str).
- split/<side>/<n>MB: documentSplitter by characters (1000, overlap 100) from the channels str
  to the chunks' JSON str; peer: json.loads, the same cuts by str slicing, json.dumps.
- html/<side>/<n>MB: htmlToText from the channels str to the text's JSON str; peer:
  json.loads, re.sub of the tags and the four entity replacements, json.dumps (same str out).
- json/<doc>/<side>-read|roundtrip: reading as above and the round trip: ours
  `_brenvik_testing.json_roundtrip(text)` (str in, tree, compact JSON str out); yyjson:
  yyjson.Document(text).dumps(); on the 10 MB channels and a 5 MB graph definition.
- users/<case>/<loop|after-loads>/<n>MB, the way users run the engine: in a tight loop (an
  untimed call of the same just before each timed one, its result dropped), and with
  orjson.loads of the records document of that size (a few hundred MB of Python objects made
  and touched, kept alive until after the call, then dropped) before every call, only the
  engine's call timed; kernel time beside. Cases: extract, run_component("fieldExtractor")
  taking the short "runId" out of the records document (channels of messages with strings,
  numbers and nested arrays; the reader's cost); roundtrip, json_roundtrip of that document (a
  write of the same size); pass, the string pass-through above (a 100 MB write of one string);
  html, htmlToText on the page of that size.
- peak/pass/<prose>/<side>: the first call on the 100 MB pass-through text, over its size; on
  the English prose (ASCII, whose UTF-8 Python keeps in the str itself) and on the prose with
  accented letters (whose UTF-8 form Python makes on request, and keeps beside the str).
- peak/tiny/object: fieldExtractor from "a" of {"a": [5 000 000 x {}]} (15 MB), over the
  text; peak/tiny/root: json_parse of the same array as the root.
- csv/empty-header and peak/csv/empty-header: csvParser over a header of 10 M empty names and
  no rows (an 8-byte result), time and peak in MB.
- peak/split/chars-1: documentSplitter by characters, size 1, over 20 MB of prose, in MB.
- yaml/<n>k: compile_graph_yaml of a block-style graph of 10k and 100k nodes.
- html5/<prose>: htmlToText on a 5 MB page of ASCII and of accented prose.
Derived rows (growth/..., users/.../after-loads-vs-loop) are ratios of two time rows of the same
round. The 1 MB and 100 MB prose and pages repeat a 10 MB one; the 100 MB channels document
repeats the channels of a 10 MB one under new names.
"""
import argparse
import functools
import hashlib
import json
import os
import random
import statistics
import subprocess
import sys
import time
import traceback
from dataclasses import dataclass

import orjson

from harness import Call, interleaved_samples, status, timed_batch

MB = 1024 * 1024
SIZES = (1, 10, 100)
ROUNDS = 7
PASS = '{"from":"t","into":"o"}'
SPLIT = '{"from":"t","into":"o","by":"chars","size":1000,"overlap":100}'
SPLIT_1 = '{"from":"t","into":"o","by":"chars","size":1,"overlap":0}'
HTML = '{"from":"h","into":"o"}'
EXTRACT = '{"from":"runId","into":"o"}'
CSV = '{"from":"t","into":"o"}'
TINY_COUNT = 5_000_000
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))

# ---- the engine under test, imported on first use ---------------------------------------------


def engine():
    import brenvik
    return brenvik


def testing():
    import _brenvik_testing
    return _brenvik_testing


def run_component():
    return engine().run_component

# ---- inputs: made once per process; with BENCH_INPUTS set, also kept in that directory ---------


def _source_digest():
    h = hashlib.sha256()
    for name in ("bench_goals.py", "bench_components.py", "bench_json.py"):
        with open(os.path.join(BENCH_DIR, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def kept(fn):
    """Memoises a text-making function in the process and, when BENCH_INPUTS names a directory,
    on disk (keyed by the function, its arguments and the generators' source), so that the many
    fresh processes of a comparison read a text instead of making it again."""
    @functools.cache
    def wrapper(*args):
        folder = os.environ.get("BENCH_INPUTS")
        if not folder:
            return fn(*args)
        key = hashlib.sha256(f"{fn.__name__}{args!r}{_source_digest()}".encode()).hexdigest()[:24]
        path = os.path.join(folder, f"{fn.__name__}-{key}.txt")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            pass
        text = fn(*args)
        os.makedirs(folder, exist_ok=True)
        tmp = f"{path}.{os.getpid()}"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
        return text
    return wrapper


@kept
def channels_text(mb):
    """Run-channels documents of about 1, 10 and 100 MB, in insertion order: channels of 50
    messages each (strings with escapes, numbers of the three kinds, nested arrays)."""
    from bench_json import channels_document
    if mb != 100:
        return orjson.dumps(channels_document(mb * MB)).decode()
    parts = [orjson.dumps(v).decode() for v in orjson.loads(channels_text(10))["channels"].values()]
    members = ",".join(f'"channel_{copy}_{i:05d}":{p}' for copy in range(10) for i, p in enumerate(parts))
    return '{"runId":"run-1","channels":{' + members + "}}"


@kept
def prose_base(kind):
    from bench_components import prose
    return prose(kind, 10 * MB)


@functools.cache
def prose_text(mb):
    base = prose_base("ascii")
    return {1: base[:MB], 10: base, 100: base * 10}[mb]


@kept
def page_base():
    from bench_components import html_page
    return html_page(10 * MB)


@functools.cache
def page_text(mb):
    page = page_base()
    if mb == 10:
        return page
    head, _, rest = page.partition("<body>")
    body = rest[: -len("</body></html>")]
    if mb == 1:
        cut = body.find("</div>\n", MB) + len("</div>\n")
        return head + "<body>" + body[:cut] + "</body></html>"
    return head + "<body>" + body * 10 + "</body></html>"


@functools.cache
def pass_channels(mb):
    return json.dumps({"t": prose_text(mb)})


@functools.cache
def html_channels(mb):
    return json.dumps({"h": page_text(mb)})


@functools.cache
def peak_pass_text(kind):
    return json.dumps({"t": prose_base(kind) * 10}, ensure_ascii=False)


@kept
def graph5_text():
    from bench_json import graph_of_size
    return orjson.dumps(graph_of_size(5 * MB)).decode()


def tiny_array_text():
    return "[" + ",".join(["{}"] * TINY_COUNT) + "]"


def csv_header_channels():
    """A header of 10 M empty names (10 M - 1 commas) and no rows."""
    return json.dumps({"t": "," * (10_000_000 - 1)})


@kept
def prose20_channels():
    from bench_components import english_text
    return json.dumps({"t": english_text(20 * MB)})


@kept
def page5_channels(kind):
    from bench_components import html_page
    return json.dumps({"h": html_page(5 * MB, kind)})


@functools.cache
def dsl_text(n):
    """bench_yaml_growth's chain of n nodes, made once per process."""
    from bench_yaml_growth import dsl_text as make
    return make(n)

# ---- the peers -------------------------------------------------------------------------------


def splitter_peer(channels):
    from bench_components import python_char_cuts
    return json.dumps({"o": python_char_cuts(json.loads(channels)["t"], 1000, 100)})


def html_peer(channels):
    from bench_components import html_baseline
    return json.dumps({"o": html_baseline(json.loads(channels)["h"])})

# ---- the registry ----------------------------------------------------------------------------


@dataclass
class Row:
    name: str
    kind: str    # "time": make() gives a callable or a Call; "peak": make() gives (callable, bytes or None)
    make: object
    unit: str    # "ms" for time rows; "x" (growth over the text) or "MB" for peak rows
    group: str   # the rows that bench_goals.py's own run times in one interleaved set
    quick: bool = False  # small inputs: part of compare.py --quick
    kernel: bool = False  # the kernel time per call is a figure too


ROWS = {}
DERIVED = {}  # name: (numerator row, denominator row): their ratio in each round


def time_row(name, group, make, quick=False, kernel=False):
    ROWS[name] = Row(name, "time", make, "ms", group, quick, kernel)


def peak_row(name, make, unit, quick=False):
    ROWS[name] = Row(name, "peak", make, unit, "peak", quick)


def _series_rows():
    def read(mb, who):
        text = channels_text(mb)
        if who == "ours":
            f = testing().json_parse
            return lambda: f(text)
        if who == "yyjson":
            import yyjson
            return lambda: yyjson.Document(text)
        import simdjson
        parser = simdjson.Parser()
        return lambda: parser.parse(text)

    def pass_through(mb, who):
        text = pass_channels(mb)
        if who == "ours":
            f = run_component()
            return lambda: f("fieldExtractor", PASS, text)
        if who == "orjson":
            return lambda: orjson.dumps({"o": orjson.loads(text)["t"]})
        if who == "orjson+str":
            return lambda: orjson.dumps({"o": orjson.loads(text)["t"]}).decode()
        import yyjson
        return lambda: yyjson.Document(text).dumps()

    def component_or_peer(text, kind, params, peer, who):
        if who == "ours":
            f = run_component()
            return lambda: f(kind, params, text)
        return lambda: peer(text)

    def split(mb, who):
        return component_or_peer(pass_channels(mb), "documentSplitter", SPLIT, splitter_peer, who)

    def html(mb, who):
        return component_or_peer(html_channels(mb), "htmlToText", HTML, html_peer, who)

    for group, make, sides in (("read", read, ("ours", "yyjson", "simdjson")),
                               ("pass", pass_through, ("ours", "orjson", "orjson+str", "yyjson")),
                               ("split", split, ("ours", "python")),
                               ("html", html, ("ours", "python"))):
        for mb in SIZES:
            for who in sides:
                time_row(f"{group}/{who}/{mb}MB", group, functools.partial(make, mb, who), quick=mb == 1)
        DERIVED[f"growth/{group}/ours/10-100MB"] = (f"{group}/ours/100MB", f"{group}/ours/10MB")


def _json_rows():
    def make(doc, who, what):
        text = channels_text(10) if doc == "channels10" else graph5_text()
        if who == "ours":
            f = testing().json_parse if what == "read" else testing().json_roundtrip
            return lambda: f(text)
        import yyjson
        if what == "read":
            return lambda: yyjson.Document(text)
        return lambda: yyjson.Document(text).dumps()

    for doc in ("channels10", "graph5"):
        for what in ("read", "roundtrip"):
            for who in ("ours", "yyjson"):
                time_row(f"json/{doc}/{who}-{what}", f"json/{doc}", functools.partial(make, doc, who, what),
                         quick=doc == "graph5")


def _users_rows():
    def engine_call(case, mb):
        if case == "extract":
            text, f = channels_text(mb), run_component()
            return lambda: f("fieldExtractor", EXTRACT, text)
        if case == "roundtrip":
            text, f = channels_text(mb), testing().json_roundtrip
            return lambda: f(text)
        if case == "pass":
            text, f = pass_channels(mb), run_component()
            return lambda: f("fieldExtractor", PASS, text)
        text, f = html_channels(mb), run_component()
        return lambda: f("htmlToText", HTML, text)

    def make(case, mb, way):
        fn = engine_call(case, mb)
        if way == "loop":
            # The same call just before, its result dropped: whatever ran in this process before
            # (other rows), the timed call follows one of its own, as in a tight loop.
            return Call(fn, lambda: fn() and None)
        records = channels_text(mb)
        return Call(fn, lambda: orjson.loads(records))

    for mb in (10, 100):
        for case in ("extract", "roundtrip", "pass", "html"):
            for way in ("loop", "after-loads"):
                time_row(f"users/{case}/{way}/{mb}MB", f"users/{mb}MB", functools.partial(make, case, mb, way),
                         quick=mb == 10, kernel=True)
            DERIVED[f"users/{case}/after-loads-vs-loop/{mb}MB"] = (f"users/{case}/after-loads/{mb}MB",
                                                                   f"users/{case}/loop/{mb}MB")


def _reader_and_component_rows():
    def csv_call():
        text, f = csv_header_channels(), run_component()
        return lambda: f("csvParser", CSV, text)

    def yaml_call(n):
        text, f = dsl_text(n), engine().compile_graph_yaml
        return lambda: f(text)

    def html5(kind):
        text, f = page5_channels(kind), run_component()
        return lambda: f("htmlToText", HTML, text)

    time_row("csv/empty-header", "components", csv_call, quick=True)
    for n in (10, 100):
        time_row(f"yaml/{n}k", "components", functools.partial(yaml_call, n * 1000), quick=n == 10)
    DERIVED["growth/yaml/10k-100k"] = ("yaml/100k", "yaml/10k")
    for kind in ("ascii", "accented"):
        time_row(f"html5/{kind}", "components", functools.partial(html5, kind), quick=True)


def _peak_rows():
    def pass_peak(kind, who):
        text = peak_pass_text(kind)
        if who == "ours":
            f = run_component()
            fn = lambda: f("fieldExtractor", PASS, text)  # noqa: E731
        elif who == "orjson":
            fn = lambda: orjson.dumps({"o": orjson.loads(text)["t"]})  # noqa: E731
        else:
            import yyjson
            fn = lambda: yyjson.Document(text).dumps()  # noqa: E731
        return fn, len(text.encode())

    def tiny(where):
        if where == "object":
            text, f = '{"a":' + tiny_array_text() + "}", run_component()
            return (lambda: f("fieldExtractor", '{"from":"a","into":"o"}', text)), len(text)
        text, f = tiny_array_text(), testing().json_parse
        return (lambda: f(text)), len(text)

    def csv_peak():
        text, f = csv_header_channels(), run_component()
        return (lambda: f("csvParser", CSV, text)), None

    def split_peak():
        text, f = prose20_channels(), run_component()
        return (lambda: f("documentSplitter", SPLIT_1, text)), None

    for kind in ("ascii", "accented"):
        for who in ("ours", "orjson", "yyjson"):
            peak_row(f"peak/pass/{kind}/{who}", functools.partial(pass_peak, kind, who), "x")
    for where in ("object", "root"):
        peak_row(f"peak/tiny/{where}", functools.partial(tiny, where), "x", quick=True)
    peak_row("peak/csv/empty-header", csv_peak, "MB", quick=True)
    peak_row("peak/split/chars-1", split_peak, "MB")


_series_rows()
_json_rows()
_users_rows()
_reader_and_component_rows()
_peak_rows()

# ---- running a row ----------------------------------------------------------------------------


class Unavailable(Exception):
    """The engine under test cannot run the row (a function or component it lacks)."""


def setup(name):
    """The row's contender, made (with its inputs) once per process; Unavailable when the engine
    under test lacks what the row calls."""
    if name not in _made:
        try:
            _made[name] = ROWS[name].make()
        except (AttributeError, ImportError) as e:
            _made[name] = Unavailable(f"{type(e).__name__}: {e}")
    made = _made[name]
    if isinstance(made, Unavailable):
        raise made
    return made


_made = {}


def peak_here(name):
    """In a fresh process: the row's figure, the growth of the peak over the resident size
    across its first call, over the text's UTF-8 size (unit x) or in MB."""
    fn, size = setup(name)
    rss = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the current size
    out = fn()
    growth = status("VmHWM") - rss
    del out
    return growth / size if ROWS[name].unit == "x" else growth / MB


def peak_in_child(name, python=sys.executable, env=None):
    """The peak row's figure from a fresh process (None when the engine cannot run it)."""
    res = subprocess.run([python, os.path.join(BENCH_DIR, "bench_goals.py"), "--peak", name], check=True,
                         capture_output=True, text=True, env=env if env is not None else os.environ)
    answer = json.loads(res.stdout.strip().splitlines()[-1])
    return answer.get("value"), answer.get("na")


def peak_main(name):
    try:
        print(json.dumps({"value": peak_here(name)}))
    except Unavailable as e:
        print(json.dumps({"na": str(e)}))


_shift = []


def shift_heap():
    """Moves everything this process allocates later by a random amount. The C library's heap is
    laid out the same in every process that allocates the same sizes in the same order, so two
    workers that differ only in the length of a path keep their own alignments of the large
    buffers run after run (and with them 4K aliasing and cache conflicts worth 10-15 % on some
    rows, for identical code); a random shift per worker turns that bias into spread between pairs
    of workers, which the comparison's noise rule sees."""
    rng = random.SystemRandom()
    _shift.extend(bytearray(rng.randrange(1, 120_000)) for _ in range(rng.randrange(1, 32)))


def worker_main():
    """Answers requests, one JSON object a line on stdin, one a line on stdout (stray output of
    the engine goes to stderr):
      {"op": "hello"}   -> the module files and the rows
      {"op": "setup", "row": R, "calibrate": b}  -> {"once": seconds of a call} or {"na": why}
        (the row made, and called once to warm it up; with calibrate, once more when fast)
      {"op": "run", "row": R, "batch": n} -> {"wall": s, "sys": s} per call, or {"na": why}
      {"op": "quit"}"""
    out = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    shift_heap()
    for line in sys.stdin:
        req = json.loads(line)
        op = req["op"]
        try:
            if op == "quit":
                break
            if op == "hello":
                import _brenvik_testing
                import brenvik
                answer = {"brenvik": brenvik.__file__, "testing": _brenvik_testing.__file__,
                          "rows": [{"name": r.name, "kind": r.kind, "unit": r.unit, "quick": r.quick, "kernel": r.kernel}
                                   for r in ROWS.values()],
                          "derived": DERIVED}
            elif op == "setup":
                contender = setup(req["row"])
                once = timed_batch(contender, 1)[0]
                if once < 0.1 and req.get("calibrate", True):  # the first call warms up; the second
                    once = timed_batch(contender, 1)[0]       # says what a call costs
                answer = {"once": once}
            elif op == "run":
                wall, kernel = timed_batch(setup(req["row"]), req["batch"])
                answer = {"wall": wall, "sys": kernel}
            else:
                answer = {"error": f"unknown op {op}"}
        except Unavailable as e:
            answer = {"na": str(e)}
        except Exception as e:  # the row fails on this engine: report it, keep serving
            traceback.print_exc()
            answer = {"na": f"{type(e).__name__}: {str(e)[:200]}"}
        out.write(json.dumps(answer) + "\n")

# ---- bench_goals.py's own run: the goals beside their figures --------------------------------


def check_outputs():
    """Our outputs must be the peers' (the comparison is of the same work)."""
    brenvik = engine()
    prose1 = prose_text(1)
    ch = json.dumps({"t": prose1})
    assert json.loads(brenvik.run_component("fieldExtractor", PASS, ch)) == {"o": prose1}
    assert json.loads(brenvik.run_component("documentSplitter", SPLIT, ch)) == json.loads(splitter_peer(ch))
    hc = html_channels(1)
    assert json.loads(brenvik.run_component("htmlToText", HTML, hc)) == json.loads(html_peer(hc))
    assert json.loads(testing().json_roundtrip(channels_text(1))) == json.loads(channels_text(1))
    assert brenvik.run_component("csvParser", CSV, csv_header_channels()) == '{"o":[]}'
    assert brenvik.run_component("fieldExtractor", EXTRACT, channels_text(10)) == '{"o":"run-1"}'
    brenvik.compile_graph_yaml(dsl_text(1000))


def measure_groups():
    """{row: (median wall, median kernel) seconds per call} of every time row, each group in its
    own interleaved rounds (the json groups 11, the rest ROUNDS); {row: figure} of every peak row."""
    groups = {}
    for row in ROWS.values():
        if row.kind == "time":
            groups.setdefault(row.group, []).append(row.name)
    times = {}
    for group, names in groups.items():
        contenders = {}
        for n in names:
            try:
                contenders[n] = setup(n)
            except Unavailable:
                pass
        samples = interleaved_samples(contenders, rounds=11 if group.startswith("json/") else ROUNDS)
        for n, s in samples.items():
            times[n] = (statistics.median(w for w, _ in s), statistics.median(k for _, k in s))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    peaks = {row.name: peak_in_child(row.name, env=env)[0] for row in ROWS.values() if row.kind == "peak"}
    return times, peaks


def measure():
    times, peaks = measure_groups()
    t = {n: v[0] for n, v in times.items()}
    figures, report = {}, []
    sizes = {"read": lambda mb: channels_text(mb), "pass": pass_channels, "split": pass_channels,
             "html": html_channels}
    titles = {"read": "read into the native tree", "pass": "pass-through, one string channel",
              "split": "documentSplitter by characters", "html": "htmlToText"}
    report.append("Size series, milliseconds per call (median of interleaved rounds); growth per 10x = t(10x) / t(x):")
    for group, title in titles.items():
        mbs = {mb: len(sizes[group](mb).encode()) / MB for mb in SIZES}
        report.append(f"  {title} ({', '.join(f'{mbs[mb]:.1f}' for mb in SIZES)} MB):")
        sides = [n.split("/")[1] for n in ROWS if n.startswith(f"{group}/") and n.endswith("/1MB")]
        for who in sides:
            x = [t[f"{group}/{who}/{mb}MB"] for mb in SIZES]
            g1, g2 = x[1] / x[0], x[2] / x[1]
            report.append(f"    {who:<11} " + "  ".join(f"{mb:>3} MB {v * 1e3:9.1f} ms" for mb, v in zip(SIZES, x))
                          + f"   growth 1->10 MB {g1:5.1f}x, 10->100 MB {g2:5.1f}x   ({mbs[100] / x[2]:6.0f} MB/s at 100 MB)")
            if who == "ours":
                figures[f"growth per 10x, 10 MB -> 100 MB, {title}: <= 12"] = (g2, g2 <= 12)
        if group == "pass":
            o, y, ours = t["pass/orjson/100MB"], t["pass/yyjson/100MB"], t["pass/ours/100MB"]
            figures["100 MB pass-through str to str vs orjson loads+dumps: >= 1.5x"] = (o / ours, o / ours >= 1.5)
            figures["100 MB pass-through str to str vs yyjson Document+dumps: >= 1.0x"] = (y / ours, y / ours >= 1.0)
    for kind in ("ascii", "accented"):
        ours = peaks[f"peak/pass/{kind}/ours"]
        figures[f"100 MB pass-through peak growth / text ({kind} prose): <= 4x"] = (ours, ours <= 4)
        report.append(f"  100 MB pass-through ({kind} prose), peak growth of a fresh process over its text: "
                      + ", ".join(f"{who} {peaks[f'peak/pass/{kind}/{who}']:.2f}x" for who in ("ours", "orjson", "yyjson")))
    report.append("Reading and round trip on insertion-order text, milliseconds per call (median of 11 interleaved rounds):")
    for doc, title in (("channels10", "10 MB channels"), ("graph5", "5 MB graph")):
        j = {k: t[f"json/{doc}/{k}"] for k in ("ours-read", "yyjson-read", "ours-roundtrip", "yyjson-roundtrip")}
        report.append(f"  {title}: read ours {j['ours-read'] * 1e3:.1f}, yyjson {j['yyjson-read'] * 1e3:.1f}; "
                      f"round trip ours {j['ours-roundtrip'] * 1e3:.1f}, yyjson {j['yyjson-roundtrip'] * 1e3:.1f}")
        r = j["yyjson-read"] / j["ours-read"]
        figures[f"read into the native tree, {title}, vs yyjson.Document: >= 0.7x"] = (r, r >= 0.7)
        r = j["yyjson-roundtrip"] / j["ours-roundtrip"]
        figures[f"str-to-str round trip, {title}, vs yyjson Document+dumps: >= 1.0x"] = (r, r >= 1.0)
    report.append("The engine as a user's process runs it, milliseconds per call (kernel time in brackets): in a\n"
                  "  tight loop, and after orjson.loads of the records document of the same size before each call:")
    cases = {"extract": "fieldExtractor of runId, records document", "roundtrip": "json_roundtrip, records document",
             "pass": "pass-through, one string channel", "html": "htmlToText"}
    for mb in (10, 100):
        for case, title in cases.items():
            (lw, ls), (aw, asys) = times[f"users/{case}/loop/{mb}MB"], times[f"users/{case}/after-loads/{mb}MB"]
            report.append(f"  {mb:>3} MB {title:<42} loop {lw * 1e3:8.1f} ({ls * 1e3:6.1f})   "
                          f"after loads {aw * 1e3:8.1f} ({asys * 1e3:6.1f})   {aw / lw:5.2f}x")
    report.append("Readers and components on degenerate inputs:")
    tiny_o, tiny_r = peaks["peak/tiny/object"], peaks["peak/tiny/root"]
    report.append(f"  5M x {{}} (15 MB), peak growth over the text: in an object through fieldExtractor {tiny_o:.1f}x, "
                  f"as the root through json_parse {tiny_r:.1f}x")
    figures["5M tiny objects in an object through fieldExtractor, peak / text: <= 8x"] = (tiny_o, tiny_o <= 8)
    csv_mb, split_mb = peaks["peak/csv/empty-header"], peaks["peak/split/chars-1"]
    report.append(f"  csvParser, a header of 10 M empty names: {t['csv/empty-header'] * 1e3:.0f} ms, peak growth {csv_mb:.0f} MB")
    report.append(f"  documentSplitter by characters of size 1 over 20 MB of prose: peak growth {split_mb:.0f} MB")
    figures["csvParser header of 10 M empty names, peak growth MB: <= 580"] = (csv_mb, csv_mb <= 580)
    figures["documentSplitter chars size 1 over 20 MB, peak growth MB: <= 1515"] = (split_mb, split_mb <= 1515)
    y10, y100 = t["yaml/10k"], t["yaml/100k"]
    report.append(f"  compile_graph_yaml: 10k nodes {y10 * 1e3:.1f} ms, 100k nodes {y100 * 1e3:.1f} ms, growth {y100 / y10:.1f}x")
    figures["compile_graph_yaml growth 10k -> 100k nodes: <= 13"] = (y100 / y10, y100 / y10 <= 13)
    report.append(f"  htmlToText, 5 MB page: ascii {t['html5/ascii'] * 1e3:.1f} ms, accented {t['html5/accented'] * 1e3:.1f} ms")
    return figures, report


def standalone_main(runs):
    started = time.perf_counter()
    check_outputs()
    print(f"(inputs checked in {time.perf_counter() - started:.0f} s)")
    all_figures = []
    for run in range(runs):
        figures, report = measure()
        print(f"\n== run {run + 1} of {runs} ==")
        print("\n".join(report))
        all_figures.append(figures)
    print("\nGoals (ratio > 1: ours faster; growth: linear is 10; peak: times the text, or MB)")
    for goal in all_figures[0]:
        values = [f[goal][0] for f in all_figures]
        met = sum(f[goal][1] for f in all_figures)
        shown = f"{values[0]:.2f}" if runs == 1 else f"{min(values):.2f} - {max(values):.2f}"
        verdict = "met" if met == runs else ("missed" if met == 0 else f"met in {met} of {runs}")
        print(f"  {goal:<78} {shown:>13}  {verdict}")
    print(f"\n(bench_goals took {time.perf_counter() - started:.0f} s)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--list", action="store_true", help="print the row names")
    ap.add_argument("--worker", action="store_true", help="serve rows over stdin/stdout (bench/compare.py)")
    ap.add_argument("--peak", metavar="ROW", help="measure one peak row in this process")
    args = ap.parse_args()
    if args.list:
        print("\n".join(list(ROWS) + list(DERIVED)))
    elif args.worker:
        worker_main()
    elif args.peak:
        peak_main(args.peak)
    else:
        standalone_main(args.runs)


if __name__ == "__main__":
    main()
