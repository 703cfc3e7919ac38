"""Shared frame of the benchmarks: time the contenders of a comparison in interleaved rounds in
the same process (every contender once per round, in an order that alternates, so that drift in
the machine's load falls on all of them alike) and report medians; print one table with our
figure, the peer's and their ratio; build the C++ side of a benchmark."""
import gc
import os
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BENCH_BUILD") or os.environ.get("BRENVIK_BENCH_BUILD") or os.path.join(ROOT, "build", "release")

PLATFORM = ("platform/text", "platform/json", "platform/async", "platform/digest", "platform/http")


def build_cpp_bench(name, dirs):
    """Compiles bench/<name>.cpp against the static libraries of the src/ directories `dirs`
    (given in dependency order, platform first) in BUILD; returns the executable's path."""
    exe = os.path.join(BUILD, name)
    # "platform" stands for its five libraries, in their own dependency order.
    dirs = [p for d in dirs for p in (PLATFORM if d == "platform" else (d,))]
    includes = [f"-I{os.path.join(ROOT, 'src', d, 'include')}" for d in dirs]
    libs = [os.path.join(BUILD, f"libbrenvik_{os.path.basename(d).replace('-', '_')}.a") for d in reversed(dirs)]
    includes.append(f"-I{os.path.join(ROOT, 'src', 'platform', 'base', 'include')}")
    cmd = ["c++", "-std=c++23", "-O2", "-DNDEBUG", *includes, os.path.join(ROOT, "bench", f"{name}.cpp"),
           "-o", exe, *libs, "-lcrypto", "-lcurl", "-licuuc", "-licui18n", "-lyaml", "-lpthread"]
    subprocess.run(cmd, check=True)
    return exe


def _batch_for(fn, min_batch_time):
    """Calls per timed batch so that one batch lasts about `min_batch_time` (1 for slow calls)."""
    start = time.perf_counter()
    fn()
    once = time.perf_counter() - start
    return max(1, int(min_batch_time / once)) if once < min_batch_time else 1


def interleaved(contenders, rounds=7, warmup=0, min_batch_time=0.02):
    """contenders: {name: fn}. The median seconds per call of each over `rounds` rounds, after
    one untimed call of each (which warms it up and sets its batch) and `warmup` untimed
    rounds. In each round every contender runs one batch (one call for slow
    calls, enough calls for about `min_batch_time` for fast ones); the order of the contenders
    reverses every round. A garbage collection precedes each batch, outside the timing."""
    names = list(contenders)
    batch = {n: _batch_for(contenders[n], min_batch_time) for n in names}
    times = {n: [] for n in names}
    for r in range(warmup + rounds):
        for n in (names if r % 2 == 0 else reversed(names)):
            fn, b = contenders[n], batch[n]
            gc.collect()
            start = time.perf_counter()
            for _ in range(b):
                fn()
            elapsed = (time.perf_counter() - start) / b
            if r >= warmup:
                times[n].append(elapsed)
    return {n: statistics.median(t) for n, t in times.items()}


def per_call(fn, rounds=7, min_batch_time=0.02):
    """Median seconds per call of fn alone (for figures without a peer in the same round)."""
    return interleaved({"fn": fn}, rounds=rounds, min_batch_time=min_batch_time)["fn"]


def table(title, unit, rows):
    """rows: (case, ours, peer_name, peer) with figures in `unit` (lower is better)."""
    print(f"\n{title}")
    print(f"{'case':<44} {'brenvik':>12} {'peer':>28} {'peer figure':>12} {'ratio':>8}")
    for case, ours, peer_name, peer in rows:
        ratio = peer / ours if ours else float("inf")
        print(f"{case:<44} {ours:>10.3f}{unit:>2} {peer_name:>28} {peer:>10.3f}{unit:>2} {ratio:>7.2f}x")
    print("  (ratio = peer / brenvik: above 1 we are faster or smaller)")
