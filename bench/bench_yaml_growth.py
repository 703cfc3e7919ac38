"""compile_graph_yaml over a size series of one graph shape (1k, 10k and 100k nodes, as many
edges, one in ten conditional, in block style): milliseconds per text and the growth per 10x,
in a tight loop and with other allocations between the calls (orjson.loads of a large text
before each timed batch, as a user's process does other work between compiles).

    bench/.venv/bin/python bench/bench_yaml_growth.py

(with PYTHONPATH holding build/release/python and bench/, as bench/run.sh sets it). For the
goal list: yaml_growth(module) returns {nodes: seconds per call} for any module that has
compile_graph_yaml (so two builds can be run side by side, one child process each), and
goal_figures(times) the goal row in bench_goals' form.
"""
import gc
import statistics
import time

SIZES = (1_000, 10_000, 100_000)
GROWTH_GOAL = 13.0


def dsl_text(n):
    """A graph DSL text of n nodes and n - 1 edges (a chain), ten channels, in block style."""
    lines = ["id: bench", "version: 1.0.0", "name: Bench graph", "entryNodeId: n0", "recursionLimit: 500000",
             "channels:"]
    lines += [f"  ch{i}:\n    type: json\n    reducer: append\n    default: [] " for i in range(10)]
    lines.append("nodes:")
    kinds = ["agent", "tool", "action", "human-gate"]
    for i in range(n):
        lines += [f"  - id: n{i}", f"    type: {kinds[i % 4]}", f"    label: Step number {i}"]
    lines.append("edges:")
    for i in range(n - 1):
        lines += [f"  - id: e{i}", f"    from: n{i}", f"    to: n{i + 1}"]
        if i % 10 == 0:
            lines += ["    type: conditional", f"    condition: cond{i}"]
    return "\n".join(lines) + "\n"


def other_work(items=400_000):
    """A call that makes and drops a few hundred MB of Python objects: orjson.loads of a list of
    `items` small records (30 MB of JSON for the default)."""
    import orjson
    text = orjson.dumps([{"id": i, "name": f"item {i}", "tags": ["a", "b"], "score": i / 7} for i in range(items)])

    def run():
        orjson.loads(text)
    return run


def yaml_growth(module, sizes=SIZES, rounds=7, between=None, min_batch_time=0.02):
    """{n: median seconds per compile_graph_yaml of dsl_text(n)} over `rounds` rounds; every
    size once per round, the order reversed every round. Calls under `min_batch_time` repeat
    to fill a batch. `between`, if given, runs untimed before every batch."""
    texts = {n: dsl_text(n) for n in sizes}
    batch = {}
    for n, text in texts.items():
        module.compile_graph_yaml(text)  # must compile; warms up
        start = time.perf_counter()
        module.compile_graph_yaml(text)
        once = time.perf_counter() - start
        batch[n] = max(1, int(min_batch_time / once)) if once < min_batch_time else 1
    times = {n: [] for n in sizes}
    for r in range(rounds):
        for n in (sizes if r % 2 == 0 else tuple(reversed(sizes))):
            if between is not None:
                between()
            gc.collect()
            start = time.perf_counter()
            for _ in range(batch[n]):
                module.compile_graph_yaml(texts[n])
            times[n].append((time.perf_counter() - start) / batch[n])
    return {n: statistics.median(t) for n, t in times.items()}


def goal_figures(times, label=""):
    """The goal row: growth from 10k to 100k nodes, as (figure, met)."""
    g = times[100_000] / times[10_000]
    return {f"growth per 10x, 10k -> 100k nodes, compile_graph_yaml{label}: <= {GROWTH_GOAL:g}": (g, g <= GROWTH_GOAL)}


def report(name, times):
    cells = "  ".join(f"{n // 1000:>3}k {t * 1e3:8.2f} ms" for n, t in times.items())
    ns = list(times)
    growth = ", ".join(f"{a // 1000}k->{b // 1000}k {times[b] / times[a]:5.2f}x" for a, b in zip(ns, ns[1:]))
    print(f"  {name:<28} {cells}   growth {growth}")


def main():
    import brenvik
    print("compile_graph_yaml size series, ms per text (median of 7 interleaved rounds); linear growth is 10")
    tight = yaml_growth(brenvik)
    report("tight loop", tight)
    busy = yaml_growth(brenvik, between=other_work())
    report("after orjson.loads (30 MB)", busy)
    print("\nGoals")
    for goal, (value, met) in {**goal_figures(tight), **goal_figures(busy, " after other work")}.items():
        print(f"  {goal:<78} {value:>6.2f}  {'met' if met else 'missed'}")


if __name__ == "__main__":
    main()
