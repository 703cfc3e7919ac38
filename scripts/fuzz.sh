#!/usr/bin/env bash
# Bounded libFuzzer runs under AddressSanitizer and UndefinedBehaviorSanitizer: the generic
# JSON reader/writer, read_graph_definition with the structural validator, the graph DSL
# compiler and one component run of each kind. Builds with
# Debian's clang (clang-16 and libclang-rt-16-dev, installed here when missing: the C++23
# library parts the engine uses need it) into build/fuzz. FUZZ_SECONDS sets each target's
# time (default 12). Exits non-zero on any crash, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-12}
packages=(clang-16 libclang-rt-16-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# libstdc++ 12 gates std::expected on the C++20 concepts level that clang-16 implements but
# does not yet advertise.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S . -B build/fuzz -G Ninja -DBRENVIK_FUZZ=ON -DBRENVIK_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" "${launcher[@]}" >/dev/null
cmake --build build/fuzz --target fuzz_json_read fuzz_graph_read fuzz_dsl_compile fuzz_component_run >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for target in json_read graph_read dsl_compile component_run; do
  corpus_seed="tests/fuzz/corpus/${target%_*}"
  dict=tests/fuzz/json.dict
  [ "$target" = dsl_compile ] && dict=tests/fuzz/dsl.dict
  work="build/fuzz/corpus-$target"
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s"
  if ! build/fuzz/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -dict="$dict" -print_final_stats=1 -artifact_prefix="build/fuzz/$target-" \
      "$work" "$corpus_seed" >"build/fuzz/$target.log" 2>&1; then
    echo "fuzz: $target FAILED (build/fuzz/$target.log)"
    tail -40 "build/fuzz/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "build/fuzz/$target.log" | tail -2
  fi
done
exit $status
