#!/usr/bin/env bash
# A group of GPU-textured layers moved by the player's key presses, under a
# window manager (openbox). A 320 x 120 game: a grey background, a pure group
# holding a red and a blue 20 x 20 square, all three with textures, and a
# window-sized screen-copy layer on top, which is what the window shows (the
# CPU does not draw textured layers). Each press of the right arrow moves the
# group 40 px right; each press shows the squares at their new place at the
# next frames, in the window and through full screen. F11 switches into full
# screen and back, twice: no box appears (the off-screen GPU device loses
# nothing at a switch), and after each switch a press still moves the squares.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }

game="$work/game"
mkdir -p "$game"
write_bmp "$game/grey.bmp" 320 120 303030
write_bmp "$game/red.bmp" 20 20 e00000
write_bmp "$game/blue.bmp" 20 20 0000e0
write_bmp "$game/white.bmp" 320 120 ffffff
{
  window_command_line
  echo "config width=320 height=120 frame_thread=${KL_FRAME_THREAD:-0} title=k_lumbrane"
  cat <<'GAME'
var 144 int 256 = 0
var 1000 int = 0
script 0 main.txt
label SYSTEM_START
instr 1
arg 0 text : "bg"
arg 6 int : I:1
arg 46 text : "grey.bmp"
arg 25 int : I:1
instr 1
arg 0 text : "g/"
arg 6 int : I:2
arg 9 int : I:0
arg 10 int : I:0
arg 4 int : I:20
arg 5 int : I:40
instr 1
arg 0 text : "g/a"
arg 6 int : I:1
arg 46 text : "red.bmp"
arg 25 int : I:1
instr 1
arg 0 text : "g/b"
arg 6 int : I:2
arg 46 text : "blue.bmp"
arg 4 int : I:30
arg 25 int : I:1
instr 1
arg 0 text : "copy"
arg 6 int : I:9
arg 46 text : "white.bmp"
arg 26 int : I:1
loop L:-1
if V:144 B:39 ) B:1 =
instr 1
arg 0 text : "g/"
arg 4 int add : I:40
endif
if V:144 B:122 ) B:1 =
set v:1000 = B:1 H:1000 -
instr 105
arg 0 int : B:0
arg 13 int : H:1000
endif
wait I:1
endloop
GAME
} >"$work/move.game"
make_game "$game" move
start_desktop
start_window_manager
start_game "$game"
xset r off 2>/dev/null

# The colour the screen shows at logical point ($1, $2) of the game's
# picture, which is fitted into the client area (1:1 in the window, four
# times larger with bands in full screen): red, blue, grey, or its rrggbb.
colour_at() {
  local cx cy cw ch
  read -r cx cy < <(xwininfo -id "$main" 2>/dev/null | sed -n 's/.*Absolute upper-left [XY]: *\(-*[0-9]*\).*/\1/p' | tr '\n' ' ')
  IFS=x read -r cw ch < <(size)
  [ -n "$cx" ] && [ -n "$cw" ] || { echo none; return; }
  local s=$(( cw * 120 < ch * 320 ? cw / 320 : ch / 120 ))
  [ "$s" -ge 1 ] || s=1
  local x=$(( cx + (cw - 320 * s) / 2 + $1 * s + s / 2 )) y=$(( cy + (ch - 120 * s) / 2 + $2 * s + s / 2 ))
  local p
  p=$(python3 "$src/tests/e2e/lib/screen_pixels.py" "$x" "$y" 1 1 2>/dev/null) || { echo none; return; }
  # Within 8 a channel: the full-screen scalers may round.
  local r=$(( 16#${p:0:2} )) g=$(( 16#${p:2:2} )) b=$(( 16#${p:4:2} ))
  near() { [ $(( $1 - $2 )) -le 8 ] && [ $(( $2 - $1 )) -le 8 ]; }
  if near $r 224 && near $g 0 && near $b 0; then echo red
  elif near $r 0 && near $g 0 && near $b 224; then echo blue
  elif near $r 48 && near $g 48 && near $b 48; then echo grey
  else echo "$p"; fi
}
# What the screen shows where the squares are after $1 moves, and just left
# of the red one: "red blue grey" once the picture shows that place.
squares() {
  local x=$(( 20 + 40 * moves ))
  echo "$(colour_at $(( x + 10 )) 50) $(colour_at $(( x + 40 )) 50) $(colour_at $(( x - 10 )) 50)"
}
moves=0
wait_for squares "red blue grey" || fail "the squares are not at their first place: $(squares)"

# The right arrow is held until the squares show at their next place.
move_right() {
  moves=$(( moves + 1 ))
  xdotool windowfocus --sync "$main" 2>/dev/null
  hold_key_until Right wait_for squares "red blue grey" || fail "$1: move $moves does not show: $(squares)"
}
move_right "in the window"
move_right "in the window"

press_f11() {
  local rc=0
  xdotool windowfocus --sync "$main" 2>/dev/null
  hold_key_until F11 wait_for size "$1" || rc=1
  return $rc
}
for round in 1 2; do
  press_f11 1280x1024 || fail "round $round: full screen did not fill the screen: $(size)"
  wait_for squares "red blue grey" || fail "round $round: in full screen the squares are not at their place: $(squares)"
  move_right "round $round, in full screen"
  press_f11 320x120 || fail "round $round: the window did not get its size back: $(size)"
  wait_for squares "red blue grey" || fail "round $round: back in the window the squares are not at their place: $(squares)"
  move_right "round $round, back in the window"
done
only_own_window
stop_game
echo "gpu group move: ok"
