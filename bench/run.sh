#!/usr/bin/env bash
# Runs every benchmark (bench/bench_*.py) in its own venv with the pinned peers, against
# the module built into build/release. Not part of CI.
# A revision against the working tree on the goal rows, in one interleaved run (see its header):
#   bench/.venv/bin/python bench/compare.py <rev> [--rows REGEX] [--rounds N] [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x bench/.venv/bin/python ] || ! cmp -s bench/requirements.txt bench/.venv/.stamp; then
  python3 -m venv bench/.venv
  bench/.venv/bin/python -m pip install -q -r bench/requirements.txt
  cp bench/requirements.txt bench/.venv/.stamp
fi
export PATH="$PWD/.venv/bin:$PATH"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVIK_TESTS=ON >/dev/null
cmake --build build/release >/dev/null
export PYTHONPATH="$PWD/build/release/python:$PWD/bench"
for b in bench/bench_*.py; do
  [ -n "${BENCH:-}" ] && [[ "$b" != *"$BENCH"* ]] && continue
  bench/.venv/bin/python "$b"
done
