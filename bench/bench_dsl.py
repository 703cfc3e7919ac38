"""compile_graph_yaml (parse, checks, lowering, validation, JSON out) against PyYAML's C
loader parsing the same text alone."""
import yaml

import brenvik
from bench_yaml_growth import dsl_text
from harness import interleaved, table


rows = []
for n in (1_000, 10_000):
    text = dsl_text(n)
    brenvik.compile_graph_yaml(text)  # must compile
    t = interleaved({"ours": lambda: brenvik.compile_graph_yaml(text),
                     "peer": lambda: yaml.load(text, Loader=yaml.CSafeLoader)})
    ours, peer = t["ours"] * 1e3, t["peer"] * 1e3
    rows.append((f"{n} nodes ({len(text) // 1024} KiB)", ours, "yaml.CSafeLoader parse", peer))
table("compile_graph_yaml vs PyYAML C parse only (ms per text, median of interleaved rounds)", "ms", rows)
