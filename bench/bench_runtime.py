"""Graph runtime with ready handlers and in-memory checkpoints, against LangGraph on the same
shapes. Ours: bench_runtime.cpp, built here against the static libraries of build/release
(or $BRENVIK_BENCH_BUILD). Peer: a LangGraph StateGraph with its InMemorySaver.
- a 1,000-node chain: steps per second, per-step time with 1 KB, 100 KB and 1 MB of untouched
  channel data, and bytes per checkpoint;
- fan-out to 1, 8 and 64 branches (LangGraph: `Send`): time per branch;
- map-subgraph over 1, 100 and 1,000 items: time per item and the 1,000/100 ratio."""
import json
import operator
import subprocess
import sys
import time
import tracemalloc
from typing import Annotated, TypedDict

from harness import build_cpp_bench, table

CHAIN = 1000
BLOBS = [0, 1024, 100 * 1024, 1024 * 1024]
FANOUTS = [1, 8, 64]


def build_ours():
    return build_cpp_bench("bench_runtime", ("platform", "graph-model", "graph-runtime"))


def ours(exe):
    out = subprocess.run([exe, "10"], check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def best_of(fn, reps):
    best = float("inf")
    for _ in range(reps):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def peer_chain(blob_bytes, reps=3):
    """Seconds per step and bytes per checkpoint of a 1,000-node LangGraph chain."""
    from langgraph.checkpoint.memory import InMemorySaver
    from langgraph.graph import END, START, StateGraph

    class State(TypedDict):
        n: int
        blob: str

    builder = StateGraph(State)
    for i in range(CHAIN):
        builder.add_node(f"n{i}", (lambda i: lambda s: {"n": i})(i))
        builder.add_edge(START if i == 0 else f"n{i - 1}", f"n{i}")
    builder.add_edge(f"n{CHAIN - 1}", END)
    saver = InMemorySaver()
    graph = builder.compile(checkpointer=saver)
    blob = "x" * blob_bytes
    runs = iter(range(10**9))

    def run():
        config = {"configurable": {"thread_id": f"t{next(runs)}"}, "recursion_limit": CHAIN + 10}
        graph.invoke({"n": 0, "blob": blob}, config)
        return config

    seconds = best_of(run, reps) / CHAIN
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    config = run()
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    checkpoints = sum(1 for _ in saver.list(config))
    return seconds, grown / max(checkpoints, 1)


def peer_fanout(branches, reps=20):
    from langgraph.checkpoint.memory import InMemorySaver
    from langgraph.graph import END, START, StateGraph
    from langgraph.types import Send

    class State(TypedDict):
        results: Annotated[list, operator.add]

    builder = StateGraph(State)
    builder.add_node("a", lambda s: {})
    builder.add_node("branch", lambda s: {"results": [1]})
    builder.add_node("j", lambda s: {})
    builder.add_edge(START, "a")
    builder.add_conditional_edges("a", lambda s: [Send("branch", {"results": []}) for _ in range(branches)],
                                  ["branch"])
    builder.add_edge("branch", "j")
    builder.add_edge("j", END)
    graph = builder.compile(checkpointer=InMemorySaver())
    runs = iter(range(10**9))

    def run():
        out = graph.invoke({"results": []}, {"configurable": {"thread_id": f"t{next(runs)}"}})
        assert len(out["results"]) == branches

    return best_of(run, reps) / branches


def main():
    exe = build_ours()
    rows = ours(exe)
    chain = {r["blob"]: r for r in rows if r["case"] == "chain"}
    fan = {r["n"]: r for r in rows if r["case"] == "fanout"}
    maps = {r["n"]: r for r in rows if r["case"] == "map"}

    peers = {b: peer_chain(b) for b in BLOBS}
    table("1,000-node chain: time per step (us, lower is better; ratio = peer/ours)", "us",
          [(f"untouched data {b // 1024} KB" if b else "no extra data", chain[b]["ns"] / 1e3,
            "langgraph StateGraph", peers[b][0] * 1e6) for b in BLOBS])
    print(f"brenvik steps per second: {1e9 / chain[0]['ns']:,.0f}; langgraph: {1 / peers[0][0]:,.0f}")
    print(f"brenvik per-step time, 1 MB untouched / 1 KB untouched: {chain[1024 * 1024]['ns'] / chain[1024]['ns']:.2f}")
    print("\nbytes per checkpoint (brenvik: live heap per saved state copy; langgraph: traced growth per checkpoint)")
    for b in BLOBS:
        print(f"  {b // 1024:>5} KB untouched: brenvik {chain[b]['checkpoint_bytes']:>10,.0f}"
              f"   langgraph {peers[b][1]:>12,.0f}")

    table("fan-out: time per branch (us, lower is better; ratio = peer/ours)", "us",
          [(f"{n} branches", fan[n]["ns"] / 1e3, "langgraph Send", peer_fanout(n) * 1e6) for n in FANOUTS])

    print("\nmap-subgraph: time per item (us)")
    for n in sorted(maps):
        print(f"  {n:>5} items: {maps[n]['ns'] / 1e3:8.3f} us")
    print(f"  per-item cost 1,000 items / 100 items: {maps[1000]['ns'] / maps[100]['ns']:.2f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
