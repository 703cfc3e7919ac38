#!/usr/bin/env bash
# The main job: installs the module into .venv with pip (an optimised build) and runs the
# example on the embedded mock provider; no key or network needed.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"
python -m pip install -q --no-build-isolation .
cd examples && python demo.py
