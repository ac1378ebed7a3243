#!/usr/bin/env bash
# The hosted Flash control's contract cases on the "atl.dll" stand-in
# (Ruffle in a WebKitGTK view), on a display of their own (the same cases run
# on the fake control among the unit tests).
# frame modes: one — runs the control's contract cases, no game
set -u
out=$1
src=$2
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }

[ -x "$out/test_plugins" ] || fail "no plug-in test program in this build"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
start_display

KL_FLASH_CONTRACT_REAL=1 timeout 240 "$out/test_plugins" --gtest_filter='Backends/FlashControlContract.*/ruffle' \
  >"$work/engine.log" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$work/engine.log"; fail "the atl.dll stand-in breaks the Flash control contract (status $rc)"; }
grep -q "SKIPPED" "$work/engine.log" && fail "contract cases were skipped"
grep -q "PASSED.* [1-9][0-9]* test" "$work/engine.log" || fail "no contract case ran"
grep -E "^\[ +(OK|FAILED|SKIPPED) +\]" "$work/engine.log"
echo "flash contract: ok"
