"""The goals of large inputs at linear cost and of the JSON layer beside the native-tree
parsers, each printed beside its measured figure, so that one run gives the whole list.

    bench/.venv/bin/python bench/bench_goals.py [--runs N]

(with PYTHONPATH holding build/release/python and bench/, as bench/run.sh sets it). With
--runs N the measurements repeat N times and each goal shows the range of its figure.

What each side does (every figure timed from Python, the median of interleaved rounds:
every contender once per round, the order reversed every round; in a size series every size
of every side in the same 7 rounds, calls under 20 ms repeated to fill a batch of 20 ms):
- read: ours `_brenvik_testing.json_parse(text)` (str in, the engine's tree, dropped, a short
  str out) on a run-channels document written in insertion order; yyjson.Document(text) and
  simdjson Parser.parse(text) build their native trees.
- pass-through: ours run_component("fieldExtractor", {"from":"t","into":"o"}, '{"t": <prose>}'),
  one string channel in a str, '{"o": <the same prose>}' out as a str. orjson:
  orjson.dumps({"o": orjson.loads(text)["t"]}) (to bytes, no str made; the goal is judged
  against this one), and the same with .decode() (str out) beside it. yyjson:
  yyjson.Document(text).dumps() (its tree of the same document, written back to a str).
- documentSplitter by characters (1000, overlap 100) from the channels str to the chunks'
  JSON str; peer: json.loads, the same cuts by str slicing, json.dumps (same str out).
- htmlToText from the channels str to the text's JSON str; peer: json.loads, re.sub of the
  tags and the four entity replacements, json.dumps (same str out).
- round trip: ours `_brenvik_testing.json_roundtrip(text)` (str in, tree, compact JSON str
  out); yyjson: yyjson.Document(text).dumps().
- peak: in a fresh child process per case, the growth of VmHWM over VmRSS across the first
  call on the 100 MB pass-through text, divided by the text's UTF-8 size; on the English
  prose (ASCII, whose UTF-8 Python keeps in the str itself) and on the prose with accented
  letters (whose UTF-8 form Python makes on request, and keeps beside the str).
The 1 MB and 100 MB prose and pages repeat a 10 MB one; the 100 MB channels document repeats
the channels of a 10 MB one under new names.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import orjson
import simdjson
import yyjson

import _brenvik_testing as testing
import brenvik
from bench_components import english_text, html_baseline, html_page, prose, python_char_cuts
from bench_json import channels_document, graph_of_size
from harness import interleaved

MB = 1024 * 1024
SIZES = (1, 10, 100)
ROUNDS = 7
PASS = '{"from":"t","into":"o"}'
SPLIT = '{"from":"t","into":"o","by":"chars","size":1000,"overlap":100}'
HTML = '{"from":"h","into":"o"}'

# ---- inputs ------------------------------------------------------------------------------


def channels_texts():
    """Run-channels documents of about 1, 10 and 100 MB, in insertion order."""
    small = orjson.dumps(channels_document(1 * MB)).decode()
    doc = channels_document(10 * MB)
    ten = orjson.dumps(doc).decode()
    parts = [orjson.dumps(v).decode() for v in doc["channels"].values()]
    members = ",".join(f'"channel_{copy}_{i:05d}":{p}' for copy in range(10) for i, p in enumerate(parts))
    hundred = '{"runId":"run-1","channels":{' + members + "}}"
    return {1: small, 10: ten, 100: hundred}


def prose_texts():
    base = english_text(10 * MB)
    return {1: base[:MB], 10: base, 100: base * 10}


def html_texts():
    page = html_page(10 * MB)
    head, _, rest = page.partition("<body>")
    body = rest[: -len("</body></html>")]
    cut = body.find("</div>\n", MB) + len("</div>\n")
    return {1: head + "<body>" + body[:cut] + "</body></html>", 10: page,
            100: head + "<body>" + body * 10 + "</body></html>"}

# ---- the measurements ----------------------------------------------------------------------


def splitter_peer(channels):
    return json.dumps({"o": python_char_cuts(json.loads(channels)["t"], 1000, 100)})


def html_peer(channels):
    return json.dumps({"o": html_baseline(json.loads(channels)["h"])})


def series(name, inputs, make):
    """{size: {contender: seconds}} over the sizes; make(text) gives the contenders. All sizes
    and sides run in the same interleaved rounds, so that drift in the machine's load falls on
    the sizes alike and leaves their ratio (the growth) alone."""
    contenders = {(mb, who): fn for mb in SIZES for who, fn in make(inputs[mb]).items()}
    t = interleaved(contenders, rounds=ROUNDS)
    return name, {mb: {who: t[mb, who] for (m, who) in contenders if m == mb} for mb in SIZES}


def check_outputs(chan, prose, pages):
    """Our outputs must be the peers' (the comparison is of the same work)."""
    ch = json.dumps({"t": prose[1]})
    assert json.loads(brenvik.run_component("fieldExtractor", PASS, ch)) == {"o": prose[1]}
    assert json.loads(brenvik.run_component("documentSplitter", SPLIT, ch)) == json.loads(splitter_peer(ch))
    hc = json.dumps({"h": pages[1]})
    assert json.loads(brenvik.run_component("htmlToText", HTML, hc)) == json.loads(html_peer(hc))
    assert json.loads(testing.json_roundtrip(chan[1])) == json.loads(chan[1])


def growth_series(chan, prose, pages):
    parser = simdjson.Parser()
    pass_in = {mb: json.dumps({"t": t}) for mb, t in prose.items()}
    html_in = {mb: json.dumps({"h": t}) for mb, t in pages.items()}
    results = [
        series("read into the native tree", chan, lambda text: {
            "ours": lambda: testing.json_parse(text),
            "yyjson": lambda: yyjson.Document(text),
            "simdjson": lambda: parser.parse(text)}),
        series("pass-through, one string channel", pass_in, lambda text: {
            "ours": lambda: brenvik.run_component("fieldExtractor", PASS, text),
            "orjson": lambda: orjson.dumps({"o": orjson.loads(text)["t"]}),
            "orjson+str": lambda: orjson.dumps({"o": orjson.loads(text)["t"]}).decode(),
            "yyjson": lambda: yyjson.Document(text).dumps()}),
        series("documentSplitter by characters", pass_in, lambda text: {
            "ours": lambda: brenvik.run_component("documentSplitter", SPLIT, text),
            "python": lambda: splitter_peer(text)}),
        series("htmlToText", html_in, lambda text: {
            "ours": lambda: brenvik.run_component("htmlToText", HTML, text),
            "python": lambda: html_peer(text)}),
    ]
    sizes = {"read into the native tree": chan, "pass-through, one string channel": pass_in,
             "documentSplitter by characters": pass_in, "htmlToText": html_in}
    return results, {name: {mb: len(t.encode()) / MB for mb, t in sizes[name].items()} for name in sizes}


PEAK_CHILD = r"""
import sys
sys.path[:0] = sys.argv[2].split(":")
from bench_goals import peak_case
print(*peak_case(sys.argv[1], sys.argv[3]))
"""


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def peak_case(side, kind):
    """In a fresh process: (text bytes, peak growth in bytes) of the first 100 MB pass-through."""
    text = json.dumps({"t": prose(kind, 10 * MB) * 10}, ensure_ascii=False)
    if side == "ours":
        run = lambda: brenvik.run_component("fieldExtractor", PASS, text)  # noqa: E731
    elif side == "orjson":
        run = lambda: orjson.dumps({"o": orjson.loads(text)["t"]})  # noqa: E731
    else:
        run = lambda: yyjson.Document(text).dumps()  # noqa: E731
    rss = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the current size
    out = run()
    peak = status("VmHWM") - rss
    del out
    return len(text.encode()), peak


def peaks():
    out = {}
    for kind in ("ascii", "accented"):
        for side in ("ours", "orjson", "yyjson"):
            res = subprocess.run([sys.executable, "-c", PEAK_CHILD, side, ":".join(sys.path), kind], check=True,
                                 capture_output=True, text=True, env=os.environ).stdout.split()
            size, peak = int(res[0]), int(res[1])
            out[kind, side] = peak / size
    return out


def json_goals(chan10, graph5):
    out = {}
    for name, text in (("10 MB channels", chan10), ("5 MB graph", graph5)):
        out[name] = interleaved({
            "ours_read": lambda: testing.json_parse(text),
            "yyjson_read": lambda: yyjson.Document(text),
            "ours_roundtrip": lambda: testing.json_roundtrip(text),
            "yyjson_roundtrip": lambda: yyjson.Document(text).dumps(),
        }, rounds=11)
    return out


def measure(inputs):
    chan, prose, pages, graph5 = inputs
    (growth, sizes), peak, jg = growth_series(chan, prose, pages), peaks(), json_goals(chan[10], graph5)
    figures, report = {}, []
    report.append("Size series, milliseconds per call (median of interleaved rounds); growth per 10x = t(10x) / t(x):")
    for name, by_size in growth:
        report.append(f"  {name} ({', '.join(f'{sizes[name][mb]:.1f}' for mb in SIZES)} MB):")
        for who in by_size[SIZES[0]]:
            t = [by_size[mb][who] for mb in SIZES]
            g1, g2 = t[1] / t[0], t[2] / t[1]
            rate = sizes[name][100] / t[2]
            report.append(f"    {who:<11} " + "  ".join(f"{mb:>3} MB {x * 1e3:9.1f} ms" for mb, x in zip(SIZES, t))
                          + f"   growth 1->10 MB {g1:5.1f}x, 10->100 MB {g2:5.1f}x   ({rate:6.0f} MB/s at 100 MB)")
            if who == "ours":
                figures[f"growth per 10x, 10 MB -> 100 MB, {name}: <= 12"] = (g2, g2 <= 12)
        if name.startswith("pass-through"):
            p = by_size[100]
            figures["100 MB pass-through str to str vs orjson loads+dumps: >= 1.5x"] = (
                p["orjson"] / p["ours"], p["orjson"] / p["ours"] >= 1.5)
            figures["100 MB pass-through str to str vs yyjson Document+dumps: >= 1.0x"] = (
                p["yyjson"] / p["ours"], p["yyjson"] / p["ours"] >= 1.0)
    for kind in ("ascii", "accented"):
        figures[f"100 MB pass-through peak growth / text ({kind} prose): <= 4x"] = (
            peak[kind, "ours"], peak[kind, "ours"] <= 4)
        report.append(f"  100 MB pass-through ({kind} prose), peak growth of a fresh process over its text: "
                      + ", ".join(f"{side} {v:.2f}x" for (k, side), v in peak.items() if k == kind))
    report.append("Reading and round trip on insertion-order text, milliseconds per call (median of 11 interleaved rounds):")
    for name, t in jg.items():
        report.append(f"  {name}: read ours {t['ours_read'] * 1e3:.1f}, yyjson {t['yyjson_read'] * 1e3:.1f}; "
                      f"round trip ours {t['ours_roundtrip'] * 1e3:.1f}, yyjson {t['yyjson_roundtrip'] * 1e3:.1f}")
        r = t["yyjson_read"] / t["ours_read"]
        figures[f"read into the native tree, {name}, vs yyjson.Document: >= 0.7x"] = (r, r >= 0.7)
    for name, t in jg.items():
        r = t["yyjson_roundtrip"] / t["ours_roundtrip"]
        figures[f"str-to-str round trip, {name}, vs yyjson Document+dumps: >= 1.0x"] = (r, r >= 1.0)
    return figures, report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=1)
    runs = ap.parse_args().runs
    started = time.perf_counter()
    chan, prose, pages = channels_texts(), prose_texts(), html_texts()
    graph5 = orjson.dumps(graph_of_size(5 * MB)).decode()
    check_outputs(chan, prose, pages)
    print(f"(inputs made in {time.perf_counter() - started:.0f} s)")
    all_figures = []
    for run in range(runs):
        figures, report = measure((chan, prose, pages, graph5))
        print(f"\n== run {run + 1} of {runs} ==")
        print("\n".join(report))
        all_figures.append(figures)
    print("\nGoals (ratio > 1: ours faster; growth: linear is 10; peak: times the text)")
    for goal in all_figures[0]:
        values = [f[goal][0] for f in all_figures]
        met = sum(f[goal][1] for f in all_figures)
        shown = f"{values[0]:.2f}" if runs == 1 else f"{min(values):.2f} - {max(values):.2f}"
        verdict = "met" if met == runs else ("missed" if met == 0 else f"met in {met} of {runs}")
        print(f"  {goal:<78} {shown:>13}  {verdict}")
    print(f"\n(bench_goals took {time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
