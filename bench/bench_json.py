"""The JSON layer side by side with its peers, on the same documents in the same process:
a 10 MB run-channels document, a 5 MB graph definition and a 15 MB array of 5 million tiny
objects, each read both as written in insertion order (the usual case) and key-sorted (our
best case). Each figure is the median of interleaved rounds (harness.interleaved: every
contender once per round, the order reversed every round).

What each side does (everything timed from Python, one call per document):
- brenvik read: `_brenvik_testing.json_parse(text)`: the str argument to UTF-8, then the
  engine's own tree (its Values), dropped at once; a short str back.
- brenvik write to str: json_roundtrip(text) (read, write compactly with keys in byte order,
  the result made into a str) less json_parse(text) (the read alone), medians of the same
  rounds: the write and the making of the result str.
- brenvik str round trip: json_roundtrip(text) whole.
- orjson / json: loads builds Python objects; dumps writes the Python objects in their own
  (insertion) order, no sorting; orjson.dumps gives bytes (no str made), json.dumps a str.
  orjson round trip: orjson.dumps(orjson.loads(text)).decode() (str to str).
- yyjson (PyPI `yyjson`): `yyjson.Document(text)` builds yyjson's native tree (no Python
  objects); `doc.dumps()` writes that tree (its own order, no sorting) to a str; the round
  trip is both.
- pysimdjson (PyPI `pysimdjson`): `Parser.parse(text)` builds simdjson's native DOM tree
  (lazy proxies, no Python objects for the members).

Also: validate_graph_json scaling, peak memory of reading (the 15 MB tiny-object array and a
record whose unknown members hold 50 MB), resident memory after a 100k-document
bm25Retriever call and its release, and the end-to-end effect on run_prebuilt (mock) and
run_component over a 1 MB channel. For the last three, the peer is the engine as it was
before this layout (a build of the earlier tree, named by BENCH_BASELINE: the directory
holding its brenvik and _brenvik_testing modules); without it those rows show ours only.
"""
import json
import os
import random
import subprocess
import sys
import time

import orjson
import simdjson
import yyjson

import _brenvik_testing as testing
import brenvik
from harness import interleaved, per_call, table

MB = 1024 * 1024
BASELINE = os.environ.get("BENCH_BASELINE")
OURS_PATH = os.path.dirname(os.path.abspath(brenvik.__file__))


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


def read_figures(text, rounds):
    """Median seconds per read of `text` by us and each peer, in interleaved rounds."""
    parser = simdjson.Parser()
    return interleaved({
        "ours": lambda: testing.json_parse(text),
        "orjson": lambda: orjson.loads(text),
        "json": lambda: json.loads(text),
        "yyjson": lambda: yyjson.Document(text),
        "simdjson": lambda: parser.parse(text),
    }, rounds=rounds)


def write_figures(obj, text, rounds):
    """Median seconds per write and per str-to-str round trip, all timed from Python.

    Ours has no Python call that writes a tree kept from before, so our write is the median of
    json_roundtrip(text) (str in, read, write, result str out) less the median of
    json_parse(text) (str in, read, a short str out), both in the same interleaved rounds."""
    doc = yyjson.Document(text)
    t = interleaved({
        "ours_roundtrip": lambda: testing.json_roundtrip(text),
        "ours_read": lambda: testing.json_parse(text),
        "orjson": lambda: orjson.dumps(obj),
        "json": lambda: json.dumps(obj, separators=(",", ":"), ensure_ascii=False),
        "yyjson": lambda: doc.dumps(),
        "orjson_roundtrip": lambda: orjson.dumps(orjson.loads(text)).decode(),
        "yyjson_roundtrip": lambda: yyjson.Document(text).dumps(),
    }, rounds=rounds)
    t["ours"] = max(t["ours_roundtrip"] - t["ours_read"], 1e-9)
    return t


def generic(name, obj, rounds):
    sorted_text = orjson.dumps(obj, option=orjson.OPT_SORT_KEYS).decode()
    text = orjson.dumps(obj).decode()  # insertion order: the order the document was built in
    size_mb = len(text.encode()) / MB
    # The same text must read back to the same data through the engine.
    assert json.loads(testing.json_roundtrip(text)) == json.loads(text)

    read_sorted = read_figures(sorted_text, rounds)
    read = read_figures(text, rounds)
    write = write_figures(obj, text, rounds)
    inside, _ = testing.json_write_seconds(text, "1").split()

    ms = 1e3
    rows = []
    for order, r in (("insertion order", read), ("key-sorted", read_sorted)):
        rows += [
            (f"read ({order}) vs orjson.loads", r["ours"] * ms, "orjson.loads", r["orjson"] * ms),
            (f"read ({order}) vs json.loads", r["ours"] * ms, "json.loads", r["json"] * ms),
            (f"read ({order}) vs yyjson tree", r["ours"] * ms, "yyjson.Document", r["yyjson"] * ms),
            (f"read ({order}) vs pysimdjson tree", r["ours"] * ms, "simdjson Parser.parse", r["simdjson"] * ms),
        ]
    rows += [
        ("write to str vs orjson.dumps", write["ours"] * ms, "orjson.dumps (to bytes)", write["orjson"] * ms),
        ("write to str vs json.dumps", write["ours"] * ms, "json.dumps (no sort)", write["json"] * ms),
        ("write to str vs yyjson writer", write["ours"] * ms, "yyjson doc.dumps (to str)", write["yyjson"] * ms),
        ("str round trip vs orjson", write["ours_roundtrip"] * ms, "orjson loads+dumps+decode",
         write["orjson_roundtrip"] * ms),
        ("str round trip vs yyjson", write["ours_roundtrip"] * ms, "yyjson Document+dumps",
         write["yyjson_roundtrip"] * ms),
    ]
    table(f"JSON {name} ({size_mb:.1f} MB), milliseconds per document (median of {rounds} interleaved rounds), all\n"
          "  timed from Python. read: ours json_parse(str) builds the engine's tree (a short str back); orjson/json\n"
          "  loads build Python objects; yyjson.Document and simdjson Parser.parse build their native trees.\n"
          "  write to str: ours json_roundtrip(str) less json_parse(str) (write with keys in byte order + the result\n"
          "  str); orjson.dumps (bytes) and json.dumps of the Python objects, yyjson doc.dumps of its tree (str), none\n"
          "  sorting. str round trip: ours json_roundtrip; orjson.dumps(orjson.loads(s)).decode();\n"
          "  yyjson.Document(s).dumps(). The write and round trip use the insertion-order text.", "ms", rows)
    print(f"  MB/s read (insertion order): brenvik {size_mb / read['ours']:7.1f}  orjson {size_mb / read['orjson']:7.1f}  "
          f"yyjson {size_mb / read['yyjson']:7.1f}  simdjson {size_mb / read['simdjson']:7.1f}")
    print(f"  MB/s write: brenvik {size_mb / write['ours']:7.1f}  orjson {size_mb / write['orjson']:7.1f}  "
          f"yyjson {size_mb / write['yyjson']:7.1f}   (for reference, one write inside C++ to a std::string, "
          f"no str: {float(inside) * ms:.1f} ms)")
    print(f"  goals (insertion order): read >= 3x orjson.loads: {read['orjson'] / read['ours']:.2f}x; "
          f"read >= 0.7x yyjson: {read['yyjson'] / read['ours']:.2f}x; "
          f"write >= 1.5x orjson.dumps: {write['orjson'] / write['ours']:.2f}x; "
          f"write >= 0.5x yyjson: {write['yyjson'] / write['ours']:.2f}x; "
          f"str round trip >= 1.0x yyjson: {write['yyjson_roundtrip'] / write['ours_roundtrip']:.2f}x")


def validate_scaling():
    rows = []
    times = {}
    for n in (10_000, 100_000):
        text = orjson.dumps(graph_definition(n, with_metadata=False)).decode()
        assert brenvik.validate_graph_json(text) == "[]"
        t = interleaved({"ours": lambda: brenvik.validate_graph_json(text), "peer": lambda: json.loads(text)})
        times[n] = t["ours"]
        rows.append((f"validate_graph_json {n // 1000}k nodes", t["ours"] * 1e3, "json.loads (same text)",
                     t["peer"] * 1e3))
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
prebuilt = per_call(lambda: brenvik.run_prebuilt("summarizer", inp))
items = [{"id": f"item-{i}", "text": "some words here, and more", "n": i, "score": i / 3} for i in range(12000)]
channels = json.dumps({"a": items})
assert len(channels) > 1_000_000
params = json.dumps({"from": "a", "into": "b"})
component = per_call(lambda: brenvik.run_component("deduplicator", params, channels))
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
