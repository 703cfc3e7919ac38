#!/usr/bin/env bash
# Every test: the C++ suites (ctest) and the Python suites (pytest) on one optimised build,
# then the C++ suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Exits non-zero on any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

configure() {  # configure <dir> <build type>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DBRENVIK_TESTS=ON \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" "${launcher[@]}" >/dev/null
}

echo "== build (release)"
configure build/release Release
cmake --build build/release
echo "== C++ tests (release)"
ctest --test-dir build/release --output-on-failure
echo "== Python tests"
PYTHONPATH="$PWD/build/release/python" python -m pytest -q tests/python

if [ "${BRENVIK_SKIP_WHEEL:-0}" != 1 ]; then
  echo "== wheel (auditwheel repair; tests/python against it in a fresh venv)"
  scripts/wheel.sh --check
fi

if [ "${BRENVIK_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== build (sanitize)"
  configure build/sanitize Sanitize
  cmake --build build/sanitize
  echo "== C++ tests (ASan + UBSan)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build/sanitize --output-on-failure
fi
if [ -x scripts/fuzz.sh ] && [ "${BRENVIK_SKIP_FUZZ:-0}" != 1 ]; then
  # Replays the seed and regression inputs and runs a fixed-seed bounded exploration: the same
  # commit gives the same result. Open-ended exploration is `make fuzz`.
  echo "== fuzz (replay)"
  scripts/fuzz.sh replay
fi
