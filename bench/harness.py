"""Shared frame of the benchmarks: time the contenders of a comparison in interleaved rounds in
the same process (every contender once per round, in an order that alternates, so that drift in
the machine's load falls on all of them alike) and report medians, with the kernel time of the
calls beside for those that want it; print one table with our figure, the peer's and their
ratio; build the C++ side of a benchmark."""
import gc
import os
import resource
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BENCH_BUILD") or os.environ.get("BRENVIK_BENCH_BUILD") or os.path.join(ROOT, "build", "release")

PLATFORM = ("platform/text", "platform/json", "platform/async", "platform/digest", "platform/http")


def status(field):
    """A field of /proc/self/status in bytes (VmRSS, VmHWM, ...), 0 when absent."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def build_cpp_bench(name, dirs, build=BUILD, root=ROOT):
    """Compiles bench/<name>.cpp against the static libraries of the src/ directories `dirs`
    (given in dependency order, platform first) in `build`, with the headers of the source tree
    `root` (another checkout's build and tree compare revisions); returns the executable's path,
    <build>/<name>."""
    exe = os.path.join(build, name)
    # "platform" stands for its five libraries, in their own dependency order.
    dirs = [p for d in dirs for p in (PLATFORM if d == "platform" else (d,))]
    includes = [f"-I{os.path.join(root, 'src', d, 'include')}" for d in dirs]
    libs = [os.path.join(build, f"libbrenvik_{os.path.basename(d).replace('-', '_')}.a") for d in reversed(dirs)]
    includes.append(f"-I{os.path.join(root, 'src', 'platform', 'base', 'include')}")
    cmd = ["c++", "-std=c++23", "-O2", "-DNDEBUG", *includes, os.path.join(ROOT, "bench", f"{name}.cpp"),
           "-o", exe, *libs, "-lcrypto", "-lcurl", "-licuuc", "-licui18n", "-lyaml", "-lpthread"]
    subprocess.run(cmd, check=True)
    return exe


class Call:
    """A contender whose every call is preceded by untimed work: `before()` runs first and its
    result is kept alive until `fn()` has returned, then dropped (outside the timing). Such a
    contender is always timed one call at a time."""

    def __init__(self, fn, before):
        self.fn, self.before = fn, before

    def __call__(self):
        kept = self.before()
        self.fn()
        del kept


def _sys_seconds():
    return resource.getrusage(resource.RUSAGE_SELF).ru_stime


def timed_batch(contender, batch):
    """(wall seconds, kernel seconds) per call of `batch` calls of a contender (a callable or a
    Call; a Call's `before` is outside both figures). A garbage collection comes first, untimed."""
    if isinstance(contender, Call):
        kept = contender.before()
        gc.collect()
        sys0, start = _sys_seconds(), time.perf_counter()
        contender.fn()
        wall, kernel = time.perf_counter() - start, _sys_seconds() - sys0
        del kept
        return wall, kernel
    gc.collect()
    sys0, start = _sys_seconds(), time.perf_counter()
    for _ in range(batch):
        contender()
    return (time.perf_counter() - start) / batch, (_sys_seconds() - sys0) / batch


def batch_for(contender, min_batch_time=0.02):
    """Calls per timed batch so that one batch lasts about `min_batch_time` (1 for slow calls and
    for a Call), from one untimed call that also warms the contender up."""
    once = timed_batch(contender, 1)[0]
    if isinstance(contender, Call) or once >= min_batch_time:
        return 1
    return max(1, int(min_batch_time / max(once, 1e-9)))


def interleaved_samples(contenders, rounds=7, warmup=0, min_batch_time=0.02):
    """contenders: {name: callable or Call}. {name: [(wall, kernel) seconds per call, a pair a
    round]} over `rounds` rounds, after one untimed call of each (which warms it up and sets its
    batch) and `warmup` untimed rounds. In each round every contender runs one batch (one call
    for slow calls, enough calls for about `min_batch_time` for fast ones); the order of the
    contenders reverses every round. A garbage collection precedes each batch, outside the
    timing."""
    names = list(contenders)
    batch = {n: batch_for(contenders[n], min_batch_time) for n in names}
    samples = {n: [] for n in names}
    for r in range(warmup + rounds):
        for n in (names if r % 2 == 0 else reversed(names)):
            figure = timed_batch(contenders[n], batch[n])
            if r >= warmup:
                samples[n].append(figure)
    return samples


def interleaved(contenders, rounds=7, warmup=0, min_batch_time=0.02):
    """The median seconds per call of each contender over interleaved rounds (see
    interleaved_samples)."""
    samples = interleaved_samples(contenders, rounds, warmup, min_batch_time)
    return {n: statistics.median(w for w, _ in s) for n, s in samples.items()}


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
