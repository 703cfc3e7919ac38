#!/usr/bin/env bash
# The main job: installs the module into .venv with pip (an optimised build) and runs the
# example on the embedded mock provider; no key or network needed. The build's output goes
# to build/demo.log and is shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"
mkdir -p build
log=build/demo.log
echo "demo: building the module and installing it into .venv"
if ! python -m pip install -v --no-build-isolation --no-deps . >"$log" 2>&1; then
  echo "demo: the build failed; the end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
echo "demo: running examples/demo.py"
echo
cd examples && python demo.py
