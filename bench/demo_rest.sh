#!/usr/bin/env bash
# The demo's share of a core at rest under Xvfb: what a player's machine
# spends on the game while nothing moves.
#   bench/demo_rest.sh [build folder] [seconds]
# The demo folder is made as it ships (scripts/demo_folder.sh) and run at its
# own frame rate; once its scene has come to rest (it then saves "shot.png")
# and a second more has passed, the engine's processor time (all its
# threads, from /proc) is read over the given seconds and printed as a share
# of one core, with the machine's load. The frames run on the GUI thread or
# on the frame thread as KL_FRAME_THREAD says (0 or unset: the GUI thread).
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
out="$bin/out"
source "$src/tests/e2e/lib/common.bash"

game="$work/game"
bash "$src/scripts/demo_folder.sh" "$bin" "$game" >"$work/folder.log" 2>&1 || { cat "$work/folder.log"; fail "demo_folder.sh"; }
if [ "${KL_FRAME_THREAD:-0}" = 1 ]; then
  # The demo's archive holds its configuration: the folder is made again
  # from a game text that asks for the frame thread.
  sed 's/^config /config frame_thread=1 /' "$src/demo/demo.game" >"$work/demo.game"
  stage="$work/stage"
  mkdir -p "$stage"
  "$bin/demo/make_demo" --ship "$work/demo.game" "$stage" game.zpf \
    "$bin/demo/game/tune.ogg" "$bin/demo/game/effect.wav" >/dev/null || fail "make_demo"
  cp "$stage/game.zpf" "$game/game.zpf"
fi
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export GSETTINGS_BACKEND=memory
start_display

(cd "$game" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
find_window "k_lumbrane" >/dev/null || fail "the demo window did not appear"
for _ in $(seq 1 300); do [ -f "$game/shot.png" ] && break; sleep 0.2; done
[ -f "$game/shot.png" ] || fail "the demo did not come to rest (no shot.png)"
sleep 1
ticks() { awk '{ print $14 + $15 }' "/proc/$engine/stat"; }
hz=$(getconf CLK_TCK)
t0=$(date +%s.%N)
c0=$(ticks)
sleep "$seconds"
c1=$(ticks)
t1=$(date +%s.%N)
kill -0 $engine 2>/dev/null || fail "the demo ended by itself"
kill -TERM $engine
wait_for_end $engine || fail "the engine did not end after SIGTERM"
wait $engine
engine=
share=$(echo "$c0 $c1 $hz $t0 $t1" | awk '{ printf "%.2f", ($2 - $1) / $3 / ($5 - $4) * 100 }')
echo "demo at rest under Xvfb (frame thread ${KL_FRAME_THREAD:-0}): $share % of a core over $seconds s"
echo "load: $(uptime | sed 's/.*load average/load average/')"
