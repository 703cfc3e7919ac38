"""The JSON layer side by side with its peers, on the same documents in the same process:
a 10 MB run-channels document, a 5 MB graph definition and a 15 MB array of 5 million tiny
objects. Each figure is the median of interleaved rounds (every contender once per round).

What each side does:
- brenvik read: `_brenvik_testing.json_parse(text)`: the str argument to UTF-8, then the
  engine's own tree (its Values), dropped at once. brenvik write: the engine's writer over a
  tree read just before, timed inside C++ (`json_write_seconds`, the best of 3 writes in
  each round), keys in byte order, to a std::string (no Python str made).
- orjson / json: loads builds Python objects; dumps writes Python objects (sorted keys).
- yyjson (PyPI `yyjson`): `yyjson.Document(text)` builds yyjson's native tree (no Python
  objects); `doc.dumps()` writes that tree (its own key order, no sorting) to a str.
- pysimdjson (PyPI `pysimdjson`): `Parser.parse(text)` builds simdjson's native DOM tree
  (lazy proxies, no Python objects for the members).

Also: validate_graph_json scaling, peak memory of reading (the 15 MB tiny-object array and a
record whose unknown members hold 50 MB), resident memory after a 100k-document
bm25Retriever call and its release, and the end-to-end effect on run_prebuilt (mock) and
run_component over a 1 MB channel. For the last three, the peer is the engine as it was
before this layout (a build of the earlier tree, named by BENCH_BASELINE: the directory
holding its brenvik and _brenvik_testing modules); without it those rows show ours only.
"""
import gc
import json
import os
import random
import statistics
import subprocess
import sys
import time

import orjson
import simdjson
import yyjson

import _brenvik_testing as testing
import brenvik
from harness import per_call, table

MB = 1024 * 1024
BASELINE = os.environ.get("BENCH_BASELINE")
OURS_PATH = os.path.dirname(os.path.abspath(brenvik.__file__))


def interleaved(contenders, rounds=7, warmup=1):
    """contenders: {name: fn}. Median seconds per call of each, timed one call per round in
    turn, so that drift in the machine's load falls on all of them alike."""
    times = {name: [] for name in contenders}
    for r in range(warmup + rounds):
        for name, fn in contenders.items():
            gc.collect()
            start = time.perf_counter()
            fn()
            elapsed = time.perf_counter() - start
            if r >= warmup:
                times[name].append(elapsed)
    return {name: statistics.median(t) for name, t in times.items()}


def channels_document(target_bytes):
    """Shaped like run channels: many small objects, strings with escapes, numbers of all
    three kinds (unsigned, negative, floating point)."""
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "line\nbreak", 'say "hi"', "tab\there", "caf\u00e9", "\u2603 snow", "back\\slash"]
    channels = {}
    size = 0
    i = 0
    while size < target_bytes:
        messages = []
        for j in range(50):
            m = {
                "id": f"msg-{i}-{j}",
                "role": rng.choice(["user", "assistant", "tool"]),
                "text": " ".join(rng.choice(words) for _ in range(rng.randint(2, 12))),
                "tokens": rng.randint(0, 5000),
                "offset": -rng.randint(1, 10 ** 12),
                "score": rng.random() * 100,
                "ok": rng.random() < 0.5,
                "tags": [rng.choice(words) for _ in range(rng.randint(0, 3))],
                "extra": None,
            }
            messages.append(m)
        channels[f"channel_{i:05d}"] = {"messages": messages, "version": i, "weight": i / 7}
        size += len(orjson.dumps(channels[f"channel_{i:05d}"]))
        i += 1
    return {"runId": "run-1", "channels": channels}


def graph_definition(nodes, with_metadata=True):
    g = {"id": "big", "version": "1.0.0", "name": "a big graph", "recursionLimit": 100000,
         "channels": {f"c{i}": {"type": "json", "reducer": ["replace", "append", "merge"][i % 3]} for i in range(100)},
         "nodes": [], "edges": [], "entryNodeId": "n0"}
    for i in range(nodes):
        n = {"id": f"n{i}", "type": ["action", "agent", "tool"][i % 3], "label": f"Node number {i}"}
        if with_metadata:
            n["retryPolicy"] = {"maxAttempts": 3, "backoffMs": 250}
            n["metadata"] = {"owner": "team-\"x\"", "weight": i * 0.5, "tags": ["a", "b"]}
        g["nodes"].append(n)
        if i:
            e = {"id": f"e{i}", "from": f"n{i - 1}", "to": f"n{i}", "type": "conditional" if i % 5 == 0 else "default"}
            if i % 5 == 0:
                e["condition"] = "ready"
            g["edges"].append(e)
    return g


def graph_of_size(target_bytes):
    n = 1000
    while True:
        g = graph_definition(n)
        text = orjson.dumps(g)
        if len(text) >= target_bytes:
            return g
        n = int(n * target_bytes / len(text)) + 100


TINY_COUNT = 5_000_000


def tiny_objects():
    return [{} for _ in range(TINY_COUNT)]


def generic(name, obj, rounds):
    text = orjson.dumps(obj, option=orjson.OPT_SORT_KEYS).decode()
    size_mb = len(text.encode()) / MB
    # The same text must read back to the same data through the engine.
    assert json.loads(testing.json_roundtrip(text)) == json.loads(text)

    parser = simdjson.Parser()
    read = interleaved({
        "ours": lambda: testing.json_parse(text),
        "orjson": lambda: orjson.loads(text),
        "json": lambda: json.loads(text),
        "yyjson": lambda: yyjson.Document(text),
        "simdjson": lambda: parser.parse(text),
    }, rounds=rounds)

    doc = yyjson.Document(text)
    # Our writer is timed inside C++ (best of the repeats within each round); the peers per call.
    write_rounds = []
    peers = {"orjson": lambda: orjson.dumps(obj, option=orjson.OPT_SORT_KEYS),
             "json": lambda: json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False),
             "yyjson": lambda: doc.dumps()}
    peer_times = {k: [] for k in peers}
    for r in range(rounds + 1):
        seconds, _ = testing.json_write_seconds(text, "3").split()
        for k, fn in peers.items():
            gc.collect()
            start = time.perf_counter()
            fn()
            if r:
                peer_times[k].append(time.perf_counter() - start)
        if r:
            write_rounds.append(float(seconds))
    write = {"ours": statistics.median(write_rounds), **{k: statistics.median(v) for k, v in peer_times.items()}}

    ms = 1e3
    table(f"JSON {name} ({size_mb:.1f} MB), milliseconds per document (median of {rounds} interleaved rounds)", "ms", [
        ("read vs orjson.loads", read["ours"] * ms, "orjson.loads", read["orjson"] * ms),
        ("read vs json.loads", read["ours"] * ms, "json.loads", read["json"] * ms),
        ("read vs yyjson tree", read["ours"] * ms, "yyjson.Document", read["yyjson"] * ms),
        ("read vs pysimdjson tree", read["ours"] * ms, "simdjson Parser.parse", read["simdjson"] * ms),
        ("write vs orjson.dumps(SORT)", write["ours"] * ms, "orjson.dumps(SORT_KEYS)", write["orjson"] * ms),
        ("write vs json.dumps(sorted)", write["ours"] * ms, "json.dumps(sort_keys)", write["json"] * ms),
        ("write vs yyjson writer", write["ours"] * ms, "yyjson doc.dumps", write["yyjson"] * ms),
    ])
    print(f"  MB/s read: brenvik {size_mb / read['ours']:7.1f}  orjson {size_mb / read['orjson']:7.1f}  "
          f"yyjson {size_mb / read['yyjson']:7.1f}  simdjson {size_mb / read['simdjson']:7.1f}")
    print(f"  MB/s write: brenvik {size_mb / write['ours']:7.1f}  orjson {size_mb / write['orjson']:7.1f}  "
          f"yyjson {size_mb / write['yyjson']:7.1f}")
    print(f"  goals: read >= 3x orjson.loads: {read['orjson'] / read['ours']:.2f}x; "
          f"read within 2x of yyjson (>= 0.5x): {read['yyjson'] / read['ours']:.2f}x; "
          f"write >= 1.5x orjson.dumps(SORT): {write['orjson'] / write['ours']:.2f}x; "
          f"write within 2x of yyjson (>= 0.5x): {write['yyjson'] / write['ours']:.2f}x")


def validate_scaling():
    rows = []
    times = {}
    for n in (10_000, 100_000):
        text = orjson.dumps(graph_definition(n, with_metadata=False)).decode()
        assert brenvik.validate_graph_json(text) == "[]"
        t = per_call(lambda: brenvik.validate_graph_json(text), min_time=2.0, batch=1)
        times[n] = t
        rows.append((f"validate_graph_json {n // 1000}k nodes", t * 1e3, "json.loads (same text)",
                     per_call(lambda: json.loads(text), min_time=1.0, batch=1) * 1e3))
    table("validate_graph_json, milliseconds per call", "ms", rows)
    print(f"  ratio 100k/10k: {times[100_000] / times[10_000]:.2f} (linear growth is 10)")


def run_child(code, args=(), path=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([path or OURS_PATH, os.path.dirname(os.path.abspath(__file__))])
    return subprocess.run([sys.executable, "-c", code, *args], check=True, capture_output=True, text=True,
                          env=env).stdout.split()


STATUS = r"""
def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])  # kB

def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the current size
"""

PEAK_CHILD = STATUS + r"""
import sys
mode = sys.argv[1]
if mode == "tiny":
    text = "[" + ",".join(["{}"] * 5_000_000) + "]"
else:
    blob = "x" * 1000
    parts = ['{"k":"%s","n":[1,2.5,-3,true,null]}' % blob] * (50 * 1024)
    text = '{"id":"kept","tags":["a","b"],"unknown":[' + ",".join(parts) + ']}'
    del parts
reader = sys.argv[2]
if reader == "brenvik":
    import _brenvik_testing as testing
    run = (lambda: testing.json_read_kept(text)) if mode == "record" else (lambda: testing.json_parse(text))
elif reader == "orjson":
    import orjson
    run = lambda: orjson.loads(text)
else:
    import yyjson
    run = lambda: yyjson.Document(text)
rss = status("VmRSS")
reset_peak()
run()
print(len(text), rss, status("VmHWM"))
"""


def peak_memory():
    rows = []
    for mode, label in (("tiny", "15 MB array of 5M {}"), ("value", "50 MB document, generic"),
                        ("record", "50 MB document, record")):
        size, rss, peak = (int(x) for x in run_child(PEAK_CHILD, (mode, "brenvik")))
        ours = (peak - rss) / 1024
        if mode == "record":
            rows.append((f"{label} (skips unknown)", ours, "text size", size / MB))
            continue
        for peer in ("orjson", "yyjson"):
            _, prss, ppeak = (int(x) for x in run_child(PEAK_CHILD, (mode, peer)))
            rows.append((f"{label} vs {peer}", ours, f"{peer} ({'Python objects' if peer == 'orjson' else 'native tree'})",
                         (ppeak - prss) / 1024))
        if mode == "tiny":
            tiny = (ours, size / MB)
    table("Peak growth of the process while reading (above the text held by Python), MB", "MB", rows)
    print(f"  goal: tiny-object array peak growth <= 8x its text: {tiny[0] / tiny[1]:.1f}x "
          f"({tiny[0]:.0f} MB for {tiny[1]:.1f} MB; the argument's own UTF-8 copy included)")


BM25_CHILD = STATUS + r"""
import ctypes, gc, json, random
import brenvik
rng = random.Random(3)
words = [f"w{i}" for i in range(5000)]
docs = [{"id": f"d{i}", "content": " ".join(rng.choice(words) for _ in range(12))} for i in range(100_000)]
params = json.dumps({"query": "q", "into": "hits", "k": 10, "docs": docs})
del docs
channels = json.dumps({"q": "w1 w2 w3"})
gc.collect()
start = status("VmRSS")
out = brenvik.run_component("bm25Retriever", params, channels)
held = status("VmRSS")
del out
gc.collect()
after = status("VmRSS")
ctypes.CDLL("libc.so.6").malloc_trim(0)
trimmed = status("VmRSS")
print(start, held, after, trimmed)
"""


def memory_return():
    ours = [int(x) / 1024 for x in run_child(BM25_CHILD)]
    rows = [("bm25 100k: result held", ours[1] - ours[0], "", 0.0)]
    base = [int(x) / 1024 for x in run_child(BM25_CHILD, path=BASELINE)] if BASELINE else None
    labels = [("bm25 100k: result held", 1), ("bm25 100k: after release", 2), ("bm25 100k: after malloc_trim", 3)]
    rows = [(label, ours[i] - ours[0], "earlier build" if base else "(no baseline)", (base[i] - base[0]) if base else 0.0)
            for label, i in labels]
    table("Resident memory above the start (start: ours %.0f MB%s), MB" % (
        ours[0], f", earlier build {base[0]:.0f} MB" if base else ""), "MB", rows)
    print(f"  goal: after the release within 64 MB of the start: {ours[2] - ours[0]:.1f} MB")


E2E_CHILD = r"""
import json, os, sys, time, statistics
for n in ("OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
          "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_OLLAMA", "BRENVIK_USE_LMSTUDIO"):
    os.environ.pop(n, None)
import brenvik
from harness import per_call
inp = json.dumps({"text": "The quarterly report shows revenue up 12% and costs flat; hiring resumes in May."})
prebuilt = per_call(lambda: brenvik.run_prebuilt("summarizer", inp), min_time=1.0, batch=200)
items = [{"id": f"item-{i}", "text": "some words here, and more", "n": i, "score": i / 3} for i in range(12000)]
channels = json.dumps({"a": items})
assert len(channels) > 1_000_000
params = json.dumps({"from": "a", "into": "b"})
component = per_call(lambda: brenvik.run_component("deduplicator", params, channels), min_time=1.0, batch=5)
print(len(channels), prebuilt, component)
"""


def end_to_end():
    size, pre, comp = (float(x) for x in run_child(E2E_CHILD))
    base = [float(x) for x in run_child(E2E_CHILD, path=BASELINE)] if BASELINE else [0.0, 0.0, 0.0]
    peer = "earlier build" if BASELINE else "(no baseline)"
    table("End to end, per call", "us", [
        ("run_prebuilt summarizer (mock)", pre * 1e6, peer, base[1] * 1e6),
        (f"run_component dedup {size / MB:.1f} MB", comp * 1e6, peer, base[2] * 1e6),
    ])


def main():
    started = time.perf_counter()
    only = os.environ.get("BENCH_JSON_ONLY", "")
    if not only or "read" in only:
        generic("run channels", channels_document(10 * MB), rounds=9)
        generic("graph definition", graph_of_size(5 * MB), rounds=9)
        generic("5M tiny objects", tiny_objects(), rounds=5)
    if not only or "validate" in only:
        validate_scaling()
    if not only or "memory" in only:
        peak_memory()
        memory_return()
    if not only or "e2e" in only:
        end_to_end()
    print(f"\n(bench_json took {time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
