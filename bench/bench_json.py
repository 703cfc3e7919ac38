"""The JSON layer against orjson and the standard json module: generic reading and writing in
MB/s on a 10 MB run-channels document and a 5 MB graph definition, validate_graph_json on
10k and 100k nodes (linear growth), and peak memory while reading a record whose unknown
members hold 50 MB.

The generic reader and writer are reached through the test-only module `_brenvik_testing`;
`brenvik` itself exposes nothing of them."""
import json
import os
import random
import subprocess
import sys
import time

import orjson

import _brenvik_testing as testing
import brenvik
from harness import per_call, table

MB = 1024 * 1024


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


def generic(name, obj):
    text = orjson.dumps(obj, option=orjson.OPT_SORT_KEYS).decode()
    size_mb = len(text.encode()) / MB
    # The same text must read back to the same data through the engine.
    assert json.loads(testing.json_roundtrip(text)) == json.loads(text)

    # Writing first: both sides write data built once up front (the peers a Python object
    # made before any timing, the engine a value read just before its writes).
    seconds, _ = testing.json_write_seconds(text, "8").split()
    write_ours = float(seconds)
    read_ours = per_call(lambda: testing.json_parse(text), min_time=2.0, batch=1)
    read_orjson = per_call(lambda: orjson.loads(text), min_time=2.0, batch=1)
    read_json = per_call(lambda: json.loads(text), min_time=2.0, batch=1)

    write_orjson = per_call(lambda: orjson.dumps(obj, option=orjson.OPT_SORT_KEYS), min_time=2.0, batch=1)
    write_json = per_call(lambda: json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False),
                          min_time=2.0, batch=1)

    table(f"JSON {name} ({size_mb:.1f} MB), milliseconds per document", "ms", [
        ("read vs orjson.loads", read_ours * 1e3, "orjson.loads", read_orjson * 1e3),
        ("read vs json.loads", read_ours * 1e3, "json.loads", read_json * 1e3),
        ("write vs orjson.dumps(SORT)", write_ours * 1e3, "orjson.dumps(SORT_KEYS)", write_orjson * 1e3),
        ("write vs json.dumps(sorted)", write_ours * 1e3, "json.dumps(sort_keys)", write_json * 1e3),
    ])
    print(f"  MB/s  read: brenvik {size_mb / read_ours:8.1f}  orjson {size_mb / read_orjson:8.1f}  json {size_mb / read_json:8.1f}")
    print(f"  MB/s write: brenvik {size_mb / write_ours:8.1f}  orjson {size_mb / write_orjson:8.1f}  json {size_mb / write_json:8.1f}")
    print(f"  goals: read >= 1.0x orjson.loads: {read_orjson / read_ours:.2f}x; write >= 0.7x orjson.dumps: {write_orjson / write_ours:.2f}x")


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


PEAK_CHILD = r"""
import sys
import _brenvik_testing as testing

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])  # kB

mode = sys.argv[1]
blob = "x" * 1000
parts = ['{"k":"%s","n":[1,2.5,-3,true,null]}' % blob] * (50 * 1024)
text = '{"id":"kept","tags":["a","b"],"unknown":[' + ",".join(parts) + ']}'
del parts
rss = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # reset the peak (VmHWM) to the current size
if mode == "record":
    testing.json_read_kept(text)
else:
    testing.json_parse(text)
print(len(text), rss, status("VmHWM"))
"""


def peak_memory():
    print("\nPeak memory reading a document whose unknown members hold 50 MB")
    for mode, label in (("record", "record reader (skips unknown)"), ("value", "generic parse (builds all)")):
        out = subprocess.run([sys.executable, "-c", PEAK_CHILD, mode], check=True, capture_output=True, text=True,
                             env=os.environ).stdout.split()
        size, rss, peak = (int(x) for x in out)
        print(f"  {label:<32} text {size / MB:6.1f} MB; peak above the text held by Python: {(peak - rss) / 1024:7.1f} MB "
              f"(of which {size / MB:.1f} MB is the argument's own UTF-8 copy)")


def main():
    started = time.perf_counter()
    generic("run channels", channels_document(10 * MB))
    generic("graph definition", graph_of_size(5 * MB))
    validate_scaling()
    peak_memory()
    print(f"\n(bench_json took {time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
