"""compile_graph_yaml (parse, checks, lowering, validation, JSON out) against PyYAML's C
loader parsing the same text alone."""
import yaml

import brenvik
from harness import interleaved, table


def dsl_text(n):
    lines = ["id: bench", "version: 1.0.0", "name: Bench graph", "entryNodeId: n0", "recursionLimit: 50000",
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


rows = []
for n in (1_000, 10_000):
    text = dsl_text(n)
    brenvik.compile_graph_yaml(text)  # must compile
    t = interleaved({"ours": lambda: brenvik.compile_graph_yaml(text),
                     "peer": lambda: yaml.load(text, Loader=yaml.CSafeLoader)})
    ours, peer = t["ours"] * 1e3, t["peer"] * 1e3
    rows.append((f"{n} nodes ({len(text) // 1024} KiB)", ours, "yaml.CSafeLoader parse", peer))
table("compile_graph_yaml vs PyYAML C parse only (ms per text, median of interleaved rounds)", "ms", rows)
