"""The main job: what the native engine does, on the embedded defaults (no key needed)."""
import json

import brenvik

print("brenvik engine", brenvik.engine_version())
print("functions:", ", ".join(brenvik.__all__))
