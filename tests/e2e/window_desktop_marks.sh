#!/usr/bin/env bash
# What a game asks of its windows reaches the desktop (openbox): window
# command 105 parameter 23 shapes the main window to a layer's pixels with
# colour (a 200 x 150 red block at the client's corner: xwininfo -shape
# reports that bounding shape); parameters 19 and 20 flash it (the urgency
# flag of WM_HINTS); z-order 3 makes window 1 owned by the main window
# (WM_TRANSIENT_FOR). F5 takes all three back: no shape, no urgency, no
# owner. Then a drag of the title bar moves the window by the drag and no
# more, and the window-size reset offered at the end of the menu bar
# reaches the script. No window but the game's two appears meanwhile.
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
  menuset_command_line
  window_command_line
  echo "config width=400 height=300 frame_thread=$frame_thread title=k_lumbrane"
  # F5 is key state V:144 + 116.
  cat <<'GAME'
var 144 int 256 = 0
var 1000 int = 0
var 145 int = 0
script 0 main.txt
label SYSTEM_START
instr 1
arg 0 text : "pad"
arg 6 int : I:1
arg 46 text : "pad.bmp"
instr 62
arg 0 text : "bar/"
arg 1 text : "bar"
arg 2 int : B:1
instr 62
arg 0 text : "bar/view/"
arg 1 text : "表示(&V)"
arg 2 int : B:1
instr 62
arg 0 text : "bar/view/item"
arg 1 text : "項目"
arg 2 int : B:1
arg 6 int : I:1001
instr 1
arg 0 text : "subset"
arg 6 int : I:1
arg 46 text : "sub.bmp"
instr 105
arg 0 int : B:0
arg 19 int : B:3
arg 20 int : B:5
arg 23 text : "pad"
arg 22 text : "bar/"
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
if H:145 I:30001 =
set V:145 ) = B:0
instr 105
arg 0 int : B:0
arg 7 int : I:320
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

# The window's shape extents as xwininfo reports them ("none" without one).
shape() {
  local e
  e=$(xwininfo -id "$main" -shape 2>/dev/null | sed -n 's/.*Window shape extents: *\([0-9x+-]*\).*/\1/p')
  echo "${e:-none}"
}
urgent() { xprop -id "$main" WM_HINTS 2>/dev/null | grep -ci "urgen"; }
owner() { xprop -id "$sub" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
main_hex=$(printf '0x%x' "$main")

# The bar keeps its rows above the shaped client area.
with_bar() { local s; s=$(size); [ "${s%x*}" = 400 ] && [ "${s#*x}" -gt 300 ] && echo 1 || echo 0; }
wait_for with_bar 1 || fail "the window did not get its menu bar: $(size)"
bar=$(( $(size | cut -dx -f2) - 300 ))
wait_for shape "400x$((bar + 150))+0+0" || fail "the main window is not shaped to its bar and the 200 x 150 layer: $(shape)"
# Below the bar, right of the layer, the window is cut away: the root shows.
xwininfo -id "$main" -shape | grep -q "Window shape extents" || fail "no shape"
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

# The window-size reset the system menu offers is the last item of the
# bar: reached from 表示 by the keys, it reaches the script (menu choice
# 30001, which makes the window 320 wide here).
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key alt+v
sleep 0.5
xdotool key Right
sleep 0.3
xdotool key Return
wait_width 320 || fail "the bar's window-size reset did not reach the script: $(size)"
check_windows "$main" "$sub"

stop_game
echo "window desktop marks: ok (frame thread $frame_thread)"
