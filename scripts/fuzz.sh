#!/usr/bin/env bash
# The libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer, in two modes:
#
#   scripts/fuzz.sh [replay]  The test step (scripts/test.sh). Every seed input
#                             (tests/fuzz/corpus/<target>/) and every input that ever failed
#                             (tests/fuzz/regressions/<target>/) runs once, then a bounded
#                             exploration with a fixed seed (-seed=1 -runs=FUZZ_RUNS, default
#                             20000; 0 skips it) whose corpus lives in build/fuzz and is wiped
#                             first. Nothing depends on time or on earlier runs: the same
#                             commit gives the same result.
#   scripts/fuzz.sh explore   `make fuzz`: open-ended exploration, FUZZ_SECONDS per target
#                             (default 60), its corpus kept in build/fuzz/explore/<target> from
#                             run to run. Not part of the tests. A finding lands in
#                             build/fuzz/findings/<target>/; it goes into
#                             tests/fuzz/regressions/<target>/ together with its fix.
#
# FUZZ_TARGETS (space-separated) picks targets; default all. Builds with Debian's clang 16
# (installed by scripts/setup.sh test: the C++23 library parts the engine uses need it) into
# build/fuzz. Exits non-zero on any crash, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-replay}
case "$mode" in
  replay | explore) ;;
  *) echo "usage: scripts/fuzz.sh [replay|explore]" >&2; exit 2 ;;
esac
all_targets=(json_read graph_read dsl_compile component_run sse_split redaction openai_stream anthropic_stream gemini_stream
             openai_answer anthropic_answer gemini_answer action_parse)
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: unknown target $t (known: ${all_targets[*]})" >&2; exit 2; }
done

command -v clang++-16 >/dev/null || { echo "fuzz: clang++-16 is missing; scripts/setup.sh test installs it" >&2; exit 1; }
source scripts/ccache.sh
# libstdc++ 12 gates std::expected on the C++20 concepts level that clang-16 implements but
# does not yet advertise.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S . -B build/fuzz -G Ninja -DBRENVIK_FUZZ=ON -DBRENVIK_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" "${ccache_launcher[@]}" >/dev/null
cmake --build build/fuzz --target "${targets[@]/#/fuzz_}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

dict_of() {
  case "$1" in
    dsl_compile) echo tests/fuzz/dsl.dict ;;
    sse_split | *_stream | *_answer) echo tests/fuzz/gateway.dict ;;
    *) echo tests/fuzz/json.dict ;;
  esac
}
# -reload=0: the corpus is never re-read on a timer, so a run does not depend on speed.
common=(-max_len=4096 -timeout=10 -rss_limit_mb=2048 -reload=0 -print_final_stats=1)
# A bounded run must not depend on where memory lies: compared pointer values would enter the
# mutation dictionary (-use_cmp=0 keeps them out), and loop counts of some paths follow the
# alignment of stack and heap addresses, so address randomisation is turned off where the
# system allows it and the environment is reduced to fixed values (the checkout's path
# would otherwise shift the stack).
bounded=(-use_cmp=0)
isolate=(env -i "ASAN_OPTIONS=$ASAN_OPTIONS" "UBSAN_OPTIONS=$UBSAN_OPTIONS")
symbolizer=$(command -v llvm-symbolizer-16 llvm-symbolizer | head -1 || true)
[ -n "$symbolizer" ] && isolate+=("ASAN_SYMBOLIZER_PATH=$symbolizer")
setarch "$(uname -m)" -R true 2>/dev/null && isolate=(setarch "$(uname -m)" -R "${isolate[@]}")

failed() {  # failed <target> <log>
  echo "fuzz: $1 FAILED ($2)"
  tail -40 "$2"
  status=1
}

status=0
for t in "${targets[@]}"; do
  bin="build/fuzz/tests/fuzz/fuzz_$t"
  dirs=(tests/fuzz/corpus/"$t")
  [ -d tests/fuzz/regressions/"$t" ] && dirs+=(tests/fuzz/regressions/"$t")
  log="build/fuzz/$t.log"
  if [ "$mode" = replay ]; then
    mapfile -t inputs < <(find "${dirs[@]}" -type f | LC_ALL=C sort)
    if ! "$bin" "${common[@]}" -artifact_prefix="build/fuzz/$t-" "${inputs[@]}" >"$log" 2>&1; then
      failed "$t" "$log"
      continue
    fi
    line="fuzz: $t: ${#inputs[@]} inputs replayed"
    runs=${FUZZ_RUNS:-20000}
    if [ "$runs" != 0 ]; then
      work="build/fuzz/bounded/$t"
      rm -rf "$work"
      mkdir -p "$work"
      # The inputs go in as a sorted list, not as directories: the order a directory lists its
      # files in differs between file systems, and the order of equal-sized inputs steers the run.
      (IFS=,; echo "${inputs[*]}") >"build/fuzz/bounded/$t.inputs"
      if ! "${isolate[@]}" "$bin" "${common[@]}" "${bounded[@]}" -seed=1 -runs="$runs" -dict="$(dict_of "$t")" \
          -artifact_prefix="build/fuzz/$t-" \
          -seed_inputs=@"build/fuzz/bounded/$t.inputs" "$work" >"$log" 2>&1; then
        failed "$t" "$log"
        continue
      fi
      # The coverage reached and the units added are the same on every run of one commit.
      done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
      added=$(grep -oE 'stat::new_units_added:[[:space:]]*[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
      line+=", $runs explored with seed 1 (${done_line:-no stats}, ${added:-0} new units)"
    fi
    echo "$line"
  else
    seconds=${FUZZ_SECONDS:-60}
    work="build/fuzz/explore/$t"
    findings="build/fuzz/findings/$t"
    mkdir -p "$work" "$findings"
    echo "fuzz: exploring $t for ${seconds}s"
    if ! "$bin" "${common[@]}" -max_total_time="$seconds" -dict="$(dict_of "$t")" -artifact_prefix="$findings/" \
        "$work" "${dirs[@]}" >"$log" 2>&1; then
      failed "$t" "$log"
      echo "fuzz: the input is in $findings/; add it to tests/fuzz/regressions/$t/ with its fix"
      continue
    fi
    execs=$(grep -oE 'stat::number_of_executed_units:[[:space:]]*[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
    echo "fuzz: $t: ${execs:-?} executions, no finding"
  fi
done
exit $status
