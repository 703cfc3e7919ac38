"""Floor of the per-call overhead: engine_version() against math.floor(1.5)."""
import math

import brenvik
from harness import per_call, table

ours = per_call(lambda: brenvik.engine_version()) * 1e9
peer = per_call(lambda: math.floor(1.5)) * 1e9
table("per-call overhead (ns per call, lower is better; ratio = peer/ours)", "ns",
      [("engine_version()", ours, "math.floor(1.5)", peer)])
