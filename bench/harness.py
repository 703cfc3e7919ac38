"""Shared frame of the benchmarks: time two callables in the same process and print one
table with our figure, the peer's and their ratio; build the C++ side of a benchmark."""
import os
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


def per_call(fn, min_time=0.5, batch=1000):
    """Seconds per call of fn, the best of several batches."""
    best = float("inf")
    deadline = time.perf_counter() + min_time
    while True:
        start = time.perf_counter()
        for _ in range(batch):
            fn()
        elapsed = (time.perf_counter() - start) / batch
        best = min(best, elapsed)
        if time.perf_counter() > deadline:
            return best


def table(title, unit, rows):
    """rows: (case, ours, peer_name, peer) with figures in `unit` (lower is better)."""
    print(f"\n{title}")
    print(f"{'case':<32} {'brenvik':>12} {'peer':>24} {'peer figure':>12} {'ratio':>8}")
    for case, ours, peer_name, peer in rows:
        ratio = peer / ours if ours else float("inf")
        print(f"{case:<32} {ours:>10.3f}{unit:>2} {peer_name:>24} {peer:>10.3f}{unit:>2} {ratio:>7.2f}x")
