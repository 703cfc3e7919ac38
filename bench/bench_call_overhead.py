"""Floor of the per-call overhead: engine_version() against math.floor(1.5)."""
import math

import brenvik
from harness import interleaved, table

t = interleaved({"ours": lambda: brenvik.engine_version(), "peer": lambda: math.floor(1.5)}, rounds=15)
ours, peer = t["ours"] * 1e9, t["peer"] * 1e9
table("per-call overhead (ns per call, median of interleaved rounds)", "ns",
      [("engine_version()", ours, "math.floor(1.5)", peer)])
