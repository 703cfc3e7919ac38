#!/usr/bin/env bash
# Builds the module's abi3 wheel and repairs it with auditwheel into a manylinux wheel that
# carries the shared libraries the module links (libcurl, ICU, libyaml, libcrypto and what
# those link), so that `pip install` of the file works on a machine without the -dev packages.
# The result is the one file in build/dist/.
#   scripts/wheel.sh           build and repair
#   scripts/wheel.sh --check   then check it: `auditwheel show` names the manylinux tag of the
#                              file name, and the wheel, installed into a fresh venv, passes
#                              tests/python there, its bundled libraries in use
# Tools' output goes to build/wheel.log and is shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export PATH="$root/.venv/bin:$PATH"
source scripts/ccache.sh
mkdir -p build
log=build/wheel.log
: >"$log"

fail() {
  echo "wheel: $1; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
step() {  # step <what> <command...>
  echo "wheel: $1"
  shift
  "$@" >>"$log" 2>&1 || fail "failed"
}

rm -rf build/dist
step "building the abi3 wheel" python -m pip wheel -v --no-build-isolation --no-deps -w build/dist/raw .
raw=(build/dist/raw/brenvik-*.whl)
step "repairing it with auditwheel" auditwheel repair --wheel-dir build/dist "${raw[0]}"
rm -rf build/dist/raw
wheels=(build/dist/brenvik-*.whl)
wheel=${wheels[0]}
echo "wheel: $wheel ($(du -h "$wheel" | cut -f1))"

[ "${1:-}" = --check ] || exit 0
testing=$root/build/release/python/_brenvik_testing.abi3.so
[ -f "$testing" ] || fail "the check needs the test-only module of the release build ($testing); scripts/test.sh builds it"

# The tag auditwheel finds for the repaired file must be the one in its name.
show=$(auditwheel show "$wheel" 2>&1) || { echo "$show" >>"$log"; fail "auditwheel show failed"; }
echo "$show" >>"$log"
tag=$(grep -o 'manylinux_[0-9]*_[0-9]*_x86_64' <<<"$show" | head -n 1)
[ -n "$tag" ] && [[ "$wheel" == *"$tag"* ]] || fail "auditwheel show names no manylinux tag of $wheel"
echo "wheel: auditwheel show: $tag"

check=build/wheel-check
venv=$root/$check/venv
rm -rf "$check"
mkdir -p "$check/testing"
step "installing it into a fresh venv ($check/venv)" python -m venv "$venv"
pins=($(grep -E '^(pytest|mypy)==' requirements-dev.txt))
step "  with ${pins[*]}" "$venv/bin/python" -m pip install "$root/$wheel" "${pins[@]}"

# The module and its libraries must come from the venv, not from the build tree or the system.
so=$("$venv/bin/python" -c 'import brenvik; print(brenvik.__file__)' 2>>"$log") || fail "brenvik does not import"
[[ "$so" == "$venv"/* ]] || fail "brenvik imports from $so"
libs=$(ldd "$so" | grep -E 'lib(curl|icu|yaml|crypto)' || true)
echo "$libs" >>"$log"
[ "$(grep -c . <<<"$libs")" -ge 4 ] && ! grep -v "brenvik.libs/" <<<"$libs" >/dev/null ||
  fail "the module does not load its libraries from brenvik.libs"

# The test-only companion module comes from the release build; nothing else does.
ln -s "$testing" "$check/testing/"
echo "wheel: tests/python against the installed wheel"
(cd "$check" && PYTHONPATH="$root/$check/testing" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python")
