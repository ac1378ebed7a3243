#!/usr/bin/env bash
# A game that takes over closing (close state 0, window command 105) learns
# of the close button through system variable 112 and decides itself: the
# window manager's close request leaves the window open and the game running,
# the game counts it and writes "<frames> <requests> end" into state.txt on
# every frame, and ends with the quit command at the second request (exit
# status 0).
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }

game="$work/game"
{
  line="command 116 system"
  for i in $(seq 0 24); do line="$line p$i:num:0"; done
  echo "$line"
  line="command 105 window"
  for i in $(seq 0 25); do
    if [ $i -ge 21 ] && [ $i -le 24 ]; then line="$line p$i:text:0"; else line="$line p$i:num:0"; fi
  done
  echo "$line"
  cat <<GAME
command 13 quit p0:num:0
config width=320 height=240 frame_thread=${KL_FRAME_THREAD:-0} title=k_lumbrane
var 1000 int = 0
var 1001 int = 0
var 1010 text = "state.txt"
var 1011 text = ""
script 0 main.txt
label SYSTEM_START
instr 105
arg 0 int : B:0
arg 18 int : B:0
loop L:-1
set V:1000 ) = H:1000 B:1 +
set V:1001 ) = H:1001 H:112 +
sett v:1011 = H:1000 s " " + H:1001 s + " end" +
instr 116
arg 0 int : B:15
arg 22 int : v:1010
arg 23 int : v:1011
if H:1001 B:2 =
instr 13
endif
wait I:1
endloop
GAME
} >"$work/close.game"
make_game "$game" close
start_desktop
trap '[ -n "$engine" ] && kill -9 $engine 2>/dev/null; stop_display; rm -rf "$work"' EXIT

# Prints "frames requests" from the game's last complete write, or nothing.
state() {
  sed -n 's/^\([0-9]*\) \([0-9]*\) end\r\?$/\1 \2/p' "$game/state.txt" 2>/dev/null | head -1
}
# Waits up to 20 s for the request count to reach $1 with at least $2
# frames run; prints the state.
wait_state() {
  local _ s f r
  for _ in $(seq 1 200); do
    s=$(state)
    if [ -n "$s" ]; then
      read -r f r <<<"$s"
      [ "$r" -ge "$1" ] && [ "$f" -ge "$2" ] && { echo "$s"; return 0; }
    fi
    kill -0 $engine 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_game "$game"
s=$(wait_state 0 5) || fail "the game wrote no state"
read -r f0 r0 <<<"$s"
[ "$r0" -eq 0 ] || fail "a close request before any was made: $r0"

# The first request: the game sees it once, and the window stays.
wm_delete "$main"
s=$(wait_state 1 0) || fail "the game never saw the close request (state: $(state))"
read -r f1 r1 <<<"$s"
[ "$r1" -eq 1 ] || fail "one close request was seen $r1 times"
s=$(wait_state 1 $((f1 + 10))) || fail "the game stopped running after the close request (state: $(state))"
read -r _ r1 <<<"$s"
[ "$r1" -eq 1 ] || fail "one close request was counted $r1 times over later frames"
xdotool getwindowname "$main" >/dev/null 2>&1 || fail "the window closed although the game decides"
only_own_window
check_windows "$main"

# The second request: the game quits by itself.
wm_delete "$main"
for _ in $(seq 1 200); do
  kill -0 $engine 2>/dev/null || break
  sleep 0.1
done
kill -0 $engine 2>/dev/null && fail "the game did not end at the second close request"
wait $engine
rc=$?
engine=
[ $rc -eq 0 ] || fail "the engine exited with $rc, not 0"
echo "close request under close state 0: ok (frames $f0 -> $f1, seen once each)"
