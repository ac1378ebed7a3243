#!/usr/bin/env bash
# What a game asks of its windows reaches the desktop (openbox): window
# command 105 parameter 23 shapes the main window to a layer's pixels with
# colour (a 200 x 150 red block at the client's corner: xwininfo -shape
# reports that bounding shape); parameters 19 and 20 flash it (the urgency
# flag of WM_HINTS); z-order 3 makes window 1 owned by the main window
# (WM_TRANSIENT_FOR). F5 takes all three back: no shape, no urgency, no
# owner. Then a drag of the title bar moves the window by the drag and no
# more. No window but the game's two appears meanwhile.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
frame_thread=${KL_FRAME_THREAD:-0}

game="$work/game"
mkdir -p "$game"
write_bmp "$game/pad.bmp" 200 150 ff0000
write_bmp "$game/sub.bmp" 200 100 00ff00
{
  window_command_line
  echo "config width=400 height=300 frame_thread=$frame_thread title=k_lumbrane"
  # F5 is key state V:144 + 116.
  cat <<'GAME'
var 144 int 256 = 0
var 1000 int = 0
script 0 main.txt
label SYSTEM_START
instr 1
arg 0 text : "pad"
arg 6 int : I:1
arg 46 text : "pad.bmp"
instr 1
arg 0 text : "subset"
arg 6 int : I:1
arg 46 text : "sub.bmp"
instr 105
arg 0 int : B:0
arg 19 int : B:3
arg 20 int : B:5
arg 23 text : "pad"
instr 105
arg 0 int : B:1
arg 3 int : B:1
arg 6 int : B:3
arg 21 text : "subset"
loop L:-1
if V:144 B:116 ) B:1 = H:1000 B:0 = &
set v:1000 = B:1
instr 105
arg 0 int : B:0
arg 19 int : B:0
arg 20 int : B:0
arg 23 text : ""
instr 105
arg 0 int : B:1
arg 6 int : B:0
endif
wait I:1
endloop
GAME
} >"$work/marks.game"
make_game "$game" marks
start_desktop
start_window_manager

start_game "$game"
# Window 1: the engine's other visible window.
sub=
for _ in $(seq 1 100); do
  sub=$(xdotool search --onlyvisible --pid $engine 2>/dev/null | grep -v "^$main\$" | head -n 1)
  [ -n "$sub" ] && break
  sleep 0.1
done
[ -n "$sub" ] || fail "window 1 did not appear"
# From here the game's two windows are expected, no other.
only_own_window() {
  check_windows "$main" "$sub"
  kill -0 $engine 2>/dev/null || fail "the game ended by itself"
}
wait_for size 400x300 || fail "the window did not get its client size: $(size)"

# The window's shape extents as xwininfo reports them ("none" without one).
shape() {
  local e
  e=$(xwininfo -id "$main" -shape 2>/dev/null | sed -n 's/.*Window shape extents: *\([0-9x+-]*\).*/\1/p')
  echo "${e:-none}"
}
urgent() { xprop -id "$main" WM_HINTS 2>/dev/null | grep -ci "urgen"; }
owner() { xprop -id "$sub" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
main_hex=$(printf '0x%x' "$main")

wait_for shape 200x150+0+0 || fail "the main window is not shaped to the 200 x 150 layer: $(shape)"
wait_for urgent 1 || fail "the flashing window is not marked urgent: $(xprop -id "$main" WM_HINTS)"
wait_for owner "$main_hex" || fail "window 1 is not owned by the main window: $(xprop -id "$sub" WM_TRANSIENT_FOR)"
check_windows "$main" "$sub"

# F5 takes them back (held until the urgency goes; the game reads its keys
# once a frame).
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool keydown F5
wait_for urgent 0 || { xdotool keyup F5; fail "the urgency mark stayed: $(xprop -id "$main" WM_HINTS)"; }
xdotool keyup F5
wait_for shape none || fail "the shape stayed: $(shape)"
wait_for owner "" || fail "window 1 is still owned: $(xprop -id "$sub" WM_TRANSIENT_FOR)"
check_windows "$main" "$sub"

# A drag of the title bar is the window manager's: the window follows the
# pointer by exactly the drag (the caption press the engine is told of
# starts no second move) and the game goes on.
place() { xwininfo -id "$main" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x "," y}'; }
before=$(place)
IFS=, read -r bx by <<<"$before"
xdotool mousemove $((bx + 60)) $((by - 10))
xdotool mousedown 1
for i in 1 2 3 4 5 6; do
  xdotool mousemove $((bx + 60 + 15 * i)) $((by - 10 + 10 * i))
  sleep 0.1
done
xdotool mouseup 1
wait_for place "$((bx + 90)),$((by + 60))" || fail "the title-bar drag moved the window from $before to $(place), not by 90,60"
sleep 0.5
[ "$(place)" = "$((bx + 90)),$((by + 60))" ] || fail "the window moved on after the drag: $(place)"
check_windows "$main" "$sub"

stop_game
echo "window desktop marks: ok (frame thread $frame_thread)"
