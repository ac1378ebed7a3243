#!/usr/bin/env bash
# What a script does with the pointer, on the desktop as the X server shows
# it: W makes the game move the pointer to 200, 150 of its window and give it
# the crosshair shape (command 69); a right click at 300, 200 opens the
# game's popup (command 63) with its corner at the pointer; in debug mode the
# pointer parked in the window's four corners asks "[デバッグ機能]" whether to
# end the run, and "Yes" ends it with 0.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
[ -x "$out/demo_check" ] || fail "no cursor check program"

game="$work/game"
{
  menuset_command_line
  printf 'command 63 popup name:text:0 show:num:0\n'
  cat <<GAME
config frame_thread=${KL_FRAME_THREAD:-0} debug=1 width=640 height=360 title=k_lumbrane
GAME
  cat <<'GAME'
var 144 int 256 = 0
var 145 int = 0
script 0 main.txt
label SYSTEM_START
instr 62
arg 0 text : "pop/"
arg 1 text : "pop"
arg 2 int : B:2
instr 62
arg 0 text : "pop/a"
arg 1 text : "Tone A"
arg 2 int : B:1
arg 6 int : I:501
loop L:-1
if V:144 B:87 ) B:1 =
instr 69
arg 5 int : I:200
arg 6 int : I:150
arg 7 int : B:3
endif
if V:144 B:2 ) B:1 =
instr 63
arg 0 text : "pop/"
arg 1 int : B:1
endif
# Enough instructions a frame for the debug corner check to look at the
# pointer about once a frame.
loop I:400
nop
endloop
wait I:1
endloop
GAME
} >"$work/pointer.game"
make_game "$game" pointer
start_desktop

start_game "$game"
xdotool windowfocus --sync "$main" 2>/dev/null
eval "$(window_geometry "$main")" || fail "the main window has no geometry"
[ "$WIDTH" = 640 ] && [ "$HEIGHT" = 360 ] || fail "main window size: ${WIDTH}x$HEIGHT"
check_windows "$main"

# wait_pointer X Y: waits up to 10 s for the pointer to be at client X, Y
# of the main window (its place read again each time: the window manager
# may still move it).
wait_pointer() {
  local _ px py
  for _ in $(seq 1 100); do
    eval "$(window_geometry "$main")"
    eval "$(xdotool getmouselocation --shell 2>/dev/null | grep -E '^[XY]=' | sed 's/^/p/')"
    px=$((pX - X)) py=$((pY - Y))
    [ "$px" = "$1" ] && [ "$py" = "$2" ] && return 0
    sleep 0.1
  done
  echo "the pointer is at $px, $py of the window"
  return 1
}
# wait_cursor PATTERN: waits up to 5 s for the cursor's name (XFixes) to
# match PATTERN; prints the cursor's description.
wait_cursor() {
  local _ seen
  for _ in $(seq 1 50); do
    seen=$("$out/demo_check" --cursor) || return 1
    [[ $seen =~ ^name=($1)\  ]] && { echo "$seen"; return 0; }
    sleep 0.1
  done
  echo "$seen"
  return 1
}

# Command 69: the pointer moves to 200, 150 and the cursor is the crosshair.
xdotool mousemove --window "$main" 50 60
arrow=$(wait_cursor 'left_ptr|default') || fail "the cursor over the window is not the arrow: $arrow"
moved=$(hold_key_until w wait_pointer 200 150) || fail "W did not move the pointer to 200, 150 ($moved)"
cross=$(wait_cursor 'crosshair|cross') || fail "the cursor did not become the crosshair: $cross"
check_windows "$main"

# Command 63: the popup opens with its corner at the pointer. The script
# reads the button once a frame, and a frame on a loaded machine can outlast
# a click: a click that opened no popup is made again.
opened=
for _ in 1 2 3 4; do
  xdotool mousemove --window "$main" 300 200 click 3
  wait_menu 1 && { opened=1; break; }
done
[ -n "$opened" ] || fail "four right clicks opened no popup"
# The popup is the widest of the engine's windows besides the main one (GTK
# keeps a 10 x 10 one of its own off the screen meanwhile).
popup_x= popup_y= widest=0
for w in $(menus); do
  eval "$(window_geometry "$w")" || continue
  [ "$WIDTH" -gt "$widest" ] && widest=$WIDTH popup_x=$X popup_y=$Y
done
[ -n "$popup_x" ] || fail "the popup has no geometry"
eval "$(window_geometry "$main")"
dx=$((popup_x - X - 300)) dy=$((popup_y - Y - 200))
[ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 4 ] ||
  fail "the popup opened at $((popup_x - X)), $((popup_y - Y)) of the window, not at the pointer (300, 200)"
xdotool key Escape
wait_menu 0 || fail "Escape left the popup open"
check_windows "$main"

# Debug mode: the pointer in each corner in turn, a round at a time, until
# the question comes (each corner stays long enough for a frame to see it).
box=
for _ in $(seq 1 10); do
  for corner in "2 2" "2 357" "637 2" "637 357"; do
    xdotool mousemove --window "$main" $corner
    sleep 0.2
  done
  box=$(xdotool search --onlyvisible --name '^\[デバッグ機能\]$' 2>/dev/null | head -1)
  [ -n "$box" ] && break
done
[ -n "$box" ] || fail "the pointer in the four corners asked nothing"
check_windows "$main" "$box"
answer_box '\[デバッグ機能\]' alt+y
wait_for_end $engine || fail "the run did not end after Yes"
wait $engine
rc=$?
engine=
[ $rc -eq 0 ] || fail "the run ended with $rc after Yes"
echo "pointer commands: ok (frame thread ${KL_FRAME_THREAD:-0}; $cross)"
