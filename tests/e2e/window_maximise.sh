#!/usr/bin/env bash
# The maximise button of a game window without a sizing frame (the window
# configuration's default) and a menu bar: the window manager offers
# maximise; maximised, the window grows to the screen's work area with the
# picture; restored, it
# has its size again and the window manager holds it to no minimum size
# larger than that (WM_NORMAL_HINTS). Twenty rounds by clicks on openbox's
# own maximise button, twenty by the window manager's messages (a pager's
# _NET_WM_STATE request); then an F11 round trip to full screen and back,
# and the same rounds again. No window but the game's appears meanwhile.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
frame_thread=${KL_FRAME_THREAD:-0}
rounds=${KL_MAXIMISE_ROUNDS:-20}

# A game of 800 x 600 (4:3) with a menu bar, showing a picture of its size;
# F11 (key state V:144 + 122) switches between the window and full screen
# each time it goes down.
game="$work/game"
mkdir -p "$game"
write_bmp "$game/halves.bmp" 800 600 e00000 0000e0
{
  menuset_command_line
  window_command_line
  echo "config width=800 height=600 frame_thread=$frame_thread title=k_lumbrane"
  cat <<'GAME'
var 144 int 256 = 0
var 1000 int = 0
var 1001 int = 0
script 0 main.txt
label SYSTEM_START
instr 1
arg 0 text : "halves"
arg 6 int : I:1
arg 46 text : "halves.bmp"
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
instr 105
arg 0 int : B:0
arg 22 text : "bar/"
loop L:-1
if V:144 B:122 ) B:1 =
set v:1000 = B:1 H:1000 -
instr 105
arg 0 int : B:0
arg 13 int : H:1000
endif
wait I:1
endloop
GAME
} >"$work/max.game"
make_game "$game" max
start_desktop
start_window_manager

start_game "$game"

# The window's size: the client's 800 x 600 with the menu bar.
with_bar() { local s; s=$(size); [ "${s%x*}" = 800 ] && [ "${s#*x}" -gt 600 ] && echo 1 || echo 0; }
wait_for with_bar 1 || fail "the window did not get its client size with the menu bar: $(size)"
home=$(size)
# What the window manager offers the window.
actions() { xprop -id "$main" _NET_WM_ALLOWED_ACTIONS 2>/dev/null; }
offered=
for _ in $(seq 1 50); do
  actions | grep -q _NET_WM_ACTION_MAXIMIZE_HORZ && { offered=1; break; }
  sleep 0.1
done
[ -n "$offered" ] || fail "the window manager offers no maximise: $(actions)"
only_own_window

# The smallest size the window manager is told to keep, WxH, or "none".
min_size() {
  local m
  m=$(xprop -id "$main" WM_NORMAL_HINTS 2>/dev/null | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p')
  echo "${m:-none}"
}
# 0 when the restored window's minimum size (if any) is no larger than its
# own size.
min_fits() {
  local m
  m=$(min_size)
  [ "$m" = none ] && { echo 0; return; }
  [ "${m%x*}" -le "${home%x*}" ] && [ "${m#*x}" -le "${home#*x}" ] && echo 0 || echo 1
}

# The centre of openbox's maximise button, "X Y": the title bar's buttons
# are outlined boxes at its right end, close last and maximise before it;
# found on the screen's pixels of the frame's top row of buttons.
max_button() {
  local frame fx fy fw
  frame=$(xwininfo -id "$main" -tree 2>/dev/null | awk '/Parent window id/ {print $4}')
  [ -n "$frame" ] || return 1
  read -r fx fy fw < <(xwininfo -id "$frame" 2>/dev/null |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} END {print x, y, w}')
  [ -n "$fw" ] || return 1
  "$py" "$e2e_lib/screen_pixels.py" "$fx" $((fy + 4)) "$fw" 1 | "$py" -c '
import sys
left, top = int(sys.argv[1]), int(sys.argv[2])
px = sys.stdin.read().split()
dark = [int(c, 16) < 0x808080 for c in px]
runs, start = [], None
for i, d in enumerate(dark + [False]):
    if d and start is None:
        start = i
    elif not d and start is not None:
        runs.append((start, i))
        start = None
# Button tops are runs of some width; the frame edge is a pixel or two.
buttons = [r for r in runs if r[1] - r[0] >= 6]
if len(buttons) < 2:
    sys.exit(1)
a, b = buttons[-2]
print(left + (a + b) // 2, top + 6)
' "$fx" "$fy"
}
# click_max: one left click on the maximise button.
click_max() {
  local bx by
  read -r bx by < <(max_button) || return 1
  [ -n "${by:-}" ] || return 1
  xdotool mousemove "$bx" "$by" click 1
}

# One maximise and restore by $1 (button or message), round $2: grown past
# 1000 pixels wide, then back at 640 x 360 with no minimum size that holds
# it larger.
max_round() {
  local how=$1 n=$2 grown= w _
  if [ "$how" = button ]; then click_max || fail "$how $n: openbox's maximise button was not found"
  else maximise 1 || fail "$how $n: the maximise request could not be sent"; fi
  wait_for max_state "_NET_WM_STATE_MAXIMIZED_HORZ _NET_WM_STATE_MAXIMIZED_VERT " ||
    fail "$how $n: the window manager did not maximise the window: $(xprop -id "$main" _NET_WM_STATE)"
  for _ in $(seq 1 100); do
    w=$(size | cut -dx -f1)
    [ -n "$w" ] && [ "$w" -gt 1000 ] && { grown=1; break; }
    only_own_window
    sleep 0.1
  done
  [ -n "$grown" ] || fail "$how $n: the maximised window did not grow: $(size)"
  if [ "$how" = button ]; then click_max || fail "$how $n: openbox's restore button was not found"
  else maximise 0 || fail "$how $n: the restore request could not be sent"; fi
  wait_for max_state "" || fail "$how $n: the window is still maximised: $(xprop -id "$main" _NET_WM_STATE)"
  wait_for size "$home" ||
    fail "$how $n: the restored window did not get its size back: $(size), minimum size $(min_size)"
  wait_for min_fits 0 || fail "$how $n: the restored window keeps a minimum size of $(min_size)"
  # Still so once the engine has taken in the restored size.
  sleep 0.3
  [ "$(size)" = "$home" ] || fail "$how $n: the restored window grew again to $(size), minimum size $(min_size)"
  [ "$(min_fits)" = 0 ] || fail "$how $n: the restored window took a minimum size of $(min_size)"
  only_own_window
}
all_rounds() {
  local n
  for n in $(seq 1 "$rounds"); do max_round button "$1 $n"; done
  for n in $(seq 1 "$rounds"); do max_round message "$1 $n"; done
}

all_rounds "round"
check_windows "$main"

# F11 is held until the window has size $1 (the game reads its keys once a
# frame), then let go; status 1 when the size did not come.
press_f11() {
  local rc=0
  xdotool windowfocus --sync "$main" 2>/dev/null
  xdotool keydown F11
  wait_for size "$1" || rc=1
  xdotool keyup F11
  return $rc
}
# The clicks on the maximise button leave the pointer at the top of the
# screen, where in full screen the menu strip rightly shows (another window
# of the game's): the pointer goes into the middle of the window first, so
# that any strip seen here, in full screen or after, is a fault.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
press_f11 1280x1024 || fail "full screen did not fill the screen: $(size)"
wait_for full_state 1 || fail "the window is not in the full-screen state"
press_f11 "$home" || fail "the window did not get its size back from full screen: $(size)"
wait_for full_state 0 || fail "the window is still in the full-screen state"
wait_for min_fits 0 || fail "back from full screen the window keeps a minimum size of $(min_size)"

all_rounds "after F11, round"
check_windows "$main"

stop_game
echo "window maximise: ok ($rounds rounds each way, frame thread $frame_thread)"
