#!/usr/bin/env bash
# Every test, one line per step with its result and time:
#   build          the optimised build with the test suites (build/release)
#   ctest          the C++ suites on it
#   pytest         the Python suites on it
#   wheel check    the manylinux wheel, tests/python against it in a fresh venv (scripts/wheel.sh)
#   sanitizer      the C++ suites again under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan           the suites that share values across threads under ThreadSanitizer
#   fuzz replay    the fuzz targets over their seed and regression inputs (scripts/fuzz.sh)
# Each step's output goes to build/<step>.log; when a step fails its end is shown and the
# command stops with a non-zero status. BRENVIK_SKIP_WHEEL, _SANITIZE, _TSAN, _FUZZ=1 leave a
# step out (for quick iterations; the test command is all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export PATH="$root/.venv/bin:$PATH"
mkdir -p build

source scripts/ccache.sh
# One name for the compiler of every g++ build: ccache keys on it, and the wheel's build names
# g++ and gcc, so the wheel then reuses the release build's objects from the cache.
export CC=gcc CXX=g++

duration() {  # duration <seconds>
  if (($1 >= 60)); then printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); else printf '%ds' "$1"; fi
}

# step <name> <log name> <summary function> <command...>: runs the command with its output in
# build/<log name>.log and prints "<name>: <summary> (<time>)"; the summary function reads the log.
step() {
  local name=$1 log=build/$2.log summarise=$3 start=$SECONDS
  # Each step's ccache counters, for its line.
  export CCACHE_STATSLOG="$root/build/$2.ccache"
  shift 3
  : >"$log"
  : >"$CCACHE_STATSLOG"
  if ! "$@" >>"$log" 2>&1; then
    echo "$name: FAILED after $(duration $((SECONDS - start))); the end of $log:"
    tail -n 60 "$log" | sed 's/^/    /'
    exit 1
  fi
  echo "$name: $("$summarise" "$log") ($(duration $((SECONDS - start))))"
}

compiled() {  # what the builds of the step compiled, and how much of it came from ccache
  local stats=${CCACHE_STATSLOG:-} hits misses
  if ((${#ccache_launcher[@]} == 0)); then
    echo "built without ccache"
    return
  fi
  if [ ! -s "$stats" ]; then
    echo "up to date"
    return
  fi
  hits=$(grep -c -E '^(direct|preprocessed)_cache_hit$' "$stats" || true)
  misses=$(grep -c -E '^cache_miss$' "$stats" || true)
  echo "$((hits + misses)) files compiled, $hits from ccache"
}
ctest_summary() { grep -E '^[0-9]+% tests passed' "$1" | tail -n 1; }
pytest_summary() { grep -E '^[0-9]+ passed' "$1" | tail -n 1; }
build_summary() { compiled; }
build_and_ctest_summary() { echo "$(ctest_summary "$1"); $(compiled)"; }
wheel_summary() {
  echo "$(grep -oE 'build/dist/[^ ]+\.whl \([^)]*\)' "$1" | tail -n 1); $(pytest_summary "$1"); $(compiled)"
}
fuzz_summary() {
  local targets inputs
  targets=$(grep -c -E '^fuzz: [a-z_]+: [0-9]+ inputs replayed' "$1" || true)
  inputs=$(grep -oE '[0-9]+ inputs replayed' "$1" | awk '{n += $1} END {print n + 0}')
  echo "$targets targets, $inputs inputs replayed and a bounded run each, no finding; $(compiled)"
}

configure() {  # configure <dir> <build type>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DBRENVIK_TESTS=ON \
    -DPython_EXECUTABLE="$root/.venv/bin/python" "${ccache_launcher[@]}"
}
build_release() { configure build/release Release && cmake --build build/release; }
run_ctest() { ctest --test-dir build/release --output-on-failure; }
run_pytest() { PYTHONPATH="$root/build/release/python" python -m pytest -q -p no:cacheprovider tests/python; }
sanitizer_ctest() {
  configure build/sanitize Sanitize && cmake --build build/sanitize &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build/sanitize --output-on-failure
}
tsan_ctest() {
  configure build/tsan Tsan && cmake --build build/tsan --target test_threads &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -R '^threads$' --output-on-failure
}

started=$SECONDS
step "build" build-release build_summary build_release
step "ctest" ctest-release ctest_summary run_ctest
step "pytest" pytest pytest_summary run_pytest
if [ "${BRENVIK_SKIP_WHEEL:-0}" != 1 ]; then
  step "wheel check" wheel-check wheel_summary scripts/wheel.sh --check
fi
if [ "${BRENVIK_SKIP_SANITIZE:-0}" != 1 ]; then
  step "sanitizer ctest (ASan + UBSan)" sanitize build_and_ctest_summary sanitizer_ctest
fi
if [ "${BRENVIK_SKIP_TSAN:-0}" != 1 ]; then
  if [ -d tests/cpp/threads ]; then
    step "tsan ctest" tsan build_and_ctest_summary tsan_ctest
  else
    echo "tsan ctest: skipped, this checkout has no threads suite (tests/cpp/threads)"
  fi
fi
if [ "${BRENVIK_SKIP_FUZZ:-0}" != 1 ]; then
  # Replays the seed and regression inputs and runs a fixed-seed bounded exploration: the same
  # commit gives the same result. Open-ended exploration is `make fuzz`.
  step "fuzz replay" fuzz fuzz_summary scripts/fuzz.sh replay
fi
echo "test: every step passed ($(duration $((SECONDS - started))))"
