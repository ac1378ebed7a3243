#!/usr/bin/env bash
# Flash movies in a game on the real program and its "atl.dll" stand-in
# (Ruffle in a WebKitGTK view). A movie written here (320 x 240 stage, a red
# square moving 10 pixels a frame over blue) is opened by command 22 at
# (100, 50, 320, 240) over the game's green scene. The script writes what
# command 24 answers into state.txt every few frames; the run checks total
# frames, a current frame that moves on, playing 1, the rectangle and the
# kept value, and a picture with the movie in its rectangle, the scene
# around it and the square moving (the game runs under LANG=C, which
# Ruffle's own language detection cannot take). At twice the client size
# the movie's area is twice as large and at twice the place. A file "ctl/x.close" makes the script close the
# movie with command 23: its answers go to 0 and the scene shows again.
# A damaged movie shows Ruffle's message, answers that it does not play,
# and the game runs on. A run ended by SIGTERM while its movie plays ends
# in order.
# The mode of a run is KL_FRAME_THREAD (0: frames on the GUI thread).
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
writer="$bin/demo/make_demo"
[ -x "$writer" ] || fail "no game writer program ($writer) in this build"
[ -x "$out/write_swf" ] || fail "no movie writer ($out/write_swf) in this build"
[ -f "$out/libatl.so" ] || fail "no atl.dll stand-in ($out/libatl.so) in this build"
[ -f "$out/ruffle/ruffle.js" ] || fail "Ruffle's files are not beside the program ($out/ruffle)"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" -c "import PIL.ImageGrab" 2>/dev/null || fail "python3-pil is not installed"
mode=${KL_FRAME_THREAD:-0}

read -r frames rate start_x step_x < <("$out/write_swf" "$work/movie.swf") || fail "the movie could not be written"

p() { local s="" i; for i in $(seq 0 $(($2 - 1))); do s="$s p$i:$1:0"; done; echo "$s"; }
# poll PARAM VAR: command 24's answer to question PARAM into variable VAR.
poll() { printf 'instr 24\narg %s int : B:1\narg 9 int : v:%s\n' "$1" "$2"; }
# The answers as one line "playing total current x y w h kept" into file $1.
state() {
  poll 0 1001; poll 8 1002; poll 6 1003; poll 2 1004; poll 3 1005; poll 4 1006; poll 5 1007; poll 7 1008
  printf 'sett v:1012 = H:1001 s " " + H:1002 s + " " + H:1003 s + " " + H:1004 s + " " + H:1005 s + " " + H:1006 s + " " + H:1007 s + " " + H:1008 s +\n'
  printf 'sett v:1010 = "%s"\ninstr 116\narg 0 int : B:15\narg 22 int : v:1010\narg 23 int : v:1012\n' "$1"
}
write_game() {  # folder movie
  local game=$1
  mkdir -p "$game/ctl"
  cp "$2" "$game/movie.swf"
  {
    echo "config width=640 height=480 frame_thread=$mode title=k_lumbrane"
    echo "command 22 flash name:text:0 open:num:0 x:num:0 y:num:0 w:num:0 h:num:0 keep:num:0"
    echo "command 23 flashclose"
    echo "command 24 flashpoll$(p num 10)"
    echo "command 116 system$(p num 25)"
    window_command_line
    echo 'var 15 int = 0'
    for v in 1001 1002 1003 1004 1005 1006 1007 1008; do echo "var $v int = 0"; done
    echo 'var 1010 text = ""'
    echo 'var 1011 text = ""'
    echo 'var 1012 text = ""'
    echo "script 0 flash.txt"
    echo "label SYSTEM_START"
    # Resizable first: the window manager holds a fixed-size window at its size.
    printf 'instr 105\narg 0 int : B:0\narg 25 int : B:1\n'
    printf 'instr 1\narg 0 text : "scene"\narg 6 int : I:1\narg 46 text : "scene.bmp"\n'
    echo "wait I:5"
    printf 'instr 22\narg 0 text : "Movie.SWF"\narg 2 int : I:100\narg 3 int : I:50\narg 4 int : I:320\narg 5 int : I:240\narg 6 int : I:77\narg 1 int : B:1\n'
    echo "loop L:-1"
    state state.txt
    printf 'sett v:1010 = "ctl"\nsett v:1011 = "close"\ninstr 116\narg 0 int : B:21\narg 22 int : v:1010\narg 23 int : v:1011\n'
    echo "if H:15 B:0 >"
    echo "break"
    echo "endif"
    echo "wait I:3"
    echo "endloop"
    echo "instr 23"
    state closed.txt
    printf 'loop L:-1\nwait I:1\nendloop\n'
  } >"$work/flash.game"
  "$writer" "$work/flash.game" "$game" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "the game could not be written"; }
  cp -r "$out/k_lumbrane" "$out/libZTZid.so" "$out/libatl.so" "$out/ruffle" "$game/"
  "$py" -c "
from PIL import Image
Image.new('RGB', (640, 480), (0, 160, 0)).save('$game/scene.bmp')"
}

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
start_display

grab() {
  local geo
  geo=$(window_geometry "$main") || return 1
  eval "$geo"
  "$py" -c "
from PIL import ImageGrab
import sys
ImageGrab.grab(bbox=($X, $Y, $X + $WIDTH, $Y + $HEIGHT), xdisplay='$DISPLAY').save(sys.argv[1])
" "$work/$1.png"
}
# Checks picture $1 against the movie shown at rectangle $2 (x y w h) at
# scale $3 (movie pixels to client pixels): blue inside except a red
# square, green in a band around. Prints the square's left edge in movie
# pixels, or why the picture is not that.
movie_at() {
  "$py" - "$work/$1.png" "$2" "$3" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
x, y, w, h = map(int, sys.argv[2].split())
scale = float(sys.argv[3])
px = im.load()
near = lambda p, c: all(abs(a - b) <= 48 for a, b in zip(p, c))
blue, red, green = (0, 0, 200), (255, 0, 0), (0, 160, 0)
bad = []
reds = []
for j in range(y + 3, y + h - 3, 4):
    for i in range(x + 3, x + w - 3, 2):
        p = px[i, j]
        if near(p, red):
            reds.append(i)
        elif not near(p, blue):
            bad.append(("inside", i, j, p))
for j in list(range(max(0, y - 8), y - 3)) + list(range(y + h + 3, min(im.height, y + h + 8))):
    for i in range(x, x + w, 8):
        if not near(px[i, j], green):
            bad.append(("outside", i, j, px[i, j]))
for i in list(range(max(0, x - 8), x - 3)) + list(range(x + w + 3, min(im.width, x + w + 8))):
    for j in range(y, y + h, 8):
        if not near(px[i, j], green):
            bad.append(("outside", i, j, px[i, j]))
if bad or not reds:
    print("%d pixels differ, first %s; red pixels %d" % (len(bad), bad[:3], len(reds)))
    sys.exit(1)
print(round((min(reds) - x) / scale))
PY
}
# The state file's line once it has 8 fields.
read_state() {
  local s
  s=$(tr -d "\r" 2>/dev/null <"$game/$1" | tr -s " \n" "  " | sed "s/ *$//") || return 1
  [ "$(echo "$s" | wc -w)" -eq 8 ] || return 1
  echo "$s"
}
# Waits up to $2 s for the state file $1 to match the extended regex $3.
wait_state() {
  local _ s
  for _ in $(seq 1 $(($2 * 5))); do
    s=$(read_state "$1") && [[ "$s" =~ $3 ]] && { echo "$s"; return 0; }
    sleep 0.2
  done
  echo "last state: $(cat "$game/$1" 2>/dev/null)" >&2
  return 1
}

# ---- a movie plays at its rectangle, moves and scales with the window ----
game="$work/game"
write_game "$game" "$work/movie.swf"
(cd "$game" && LANG=C exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
main=$(find_window "k_lumbrane") || fail "the game window did not appear"
# Ruffle's start can take seconds on a busy machine: playing 1 comes first,
# then the current frame moves on from 0.
first=$(wait_state state.txt 60 "^1 $frames [1-9][0-9]* 100 50 320 240 77\$") ||
  fail "command 24 did not answer a movie playing with $frames frames at (100, 50, 320, 240)"
f1=$(echo "$first" | cut -d' ' -f3)
wait_state state.txt 20 "^1 $frames ([0-9]+) " >/dev/null || fail "the movie stopped playing"
moved=
for _ in $(seq 1 50); do
  f2=$(read_state state.txt | cut -d' ' -f3)
  [ -n "$f2" ] && [ "$f2" != "$f1" ] && { moved=1; break; }
  sleep 0.2
done
[ -n "$moved" ] || fail "the current frame stayed at $f1"
# Two pictures at least one frame apart: the square is shown at two places.
shot() {  # name rect scale
  local _
  for _ in $(seq 1 50); do
    grab "$1" && movie_at "$1" "$2" "$3" >"$work/check.log" && { cat "$work/check.log"; return 0; }
    sleep 0.2
  done
  cat "$work/check.log" >&2
  return 1
}
x1=$(shot a "100 50 320 240" 1) || fail "the movie is not shown at (100, 50, 320, 240) over the scene"
x2=
for _ in $(seq 1 50); do
  x2=$(shot b "100 50 320 240" 1) || fail "the movie is not shown at (100, 50, 320, 240) over the scene"
  [ "$x2" != "$x1" ] && break
  sleep 0.1
done
[ "$x2" != "$x1" ] || fail "the square did not move (left edge at $x1)"
for x in $x1 $x2; do
  (((x - start_x) % step_x <= 1 || (x - start_x) % step_x >= step_x - 1)) ||
    fail "the square's left edge $x is not at one of the movie's frames"
done
echo "square at $x1 then $x2"
check_windows "$main"
# Twice the client size: the movie's area follows the drawing area.
xdotool windowsize --sync "$main" 1280 960 2>/dev/null || xdotool windowsize "$main" 1280 960
shot scaled "200 100 640 480" 2 >/dev/null || fail "the movie was not moved and scaled to (200, 100, 640, 480)"
xdotool windowsize --sync "$main" 640 480 2>/dev/null || xdotool windowsize "$main" 640 480
shot back "100 50 320 240" 1 >/dev/null || fail "the movie did not follow the window back to (100, 50, 320, 240)"
# Closing: the answers of an open movie go to 0, the rectangle stays, and
# the scene shows where the movie was.
touch "$game/ctl/x.close"
wait_state closed.txt 20 "^0 0 0 100 50 320 240 0\$" >/dev/null || fail "command 24 did not answer a closed movie after command 23"
ok=
for _ in $(seq 1 50); do
  grab closed && "$py" -c "
import sys
from PIL import Image
im = Image.open('$work/closed.png').convert('RGB')
px = im.load()
sys.exit(0 if all(all(abs(a - b) <= 40 for a, b in zip(px[i, j], (0, 160, 0))) for i in range(104, 416, 8) for j in range(54, 286, 8)) else 1)" && {
    ok=1
    break
  }
  sleep 0.2
done
[ -n "$ok" ] || fail "the scene did not show again where the movie was"
kill -0 $engine 2>/dev/null || fail "the game ended by itself"
check_windows "$main"
kill -TERM $engine
wait_for_end $engine || fail "the engine did not end after SIGTERM"
wait $engine
rc=$?
engine=
[ $rc -eq 0 ] || fail "the engine exited with $rc"

# ---- a damaged movie: Ruffle shows its message, the game runs on ----
# A packed movie whose packed stream is not zlib's.
{ printf 'CWS\x08\x00\x10\x00\x00'; head -c 300 /dev/zero | tr '\0' 'x'; } >"$work/damaged.swf"
game="$work/damaged"
write_game "$game" "$work/damaged.swf"
(cd "$game" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
main=$(find_window "k_lumbrane") || fail "the second game window did not appear"
wait_state state.txt 60 "^0 [0-9]+ 0 100 50 320 240 77\$" >/dev/null ||
  fail "command 24 did not answer a damaged movie as not playing"
# Ruffle's message is in the movie's rectangle: not the scene, not one
# colour.
shown=
for _ in $(seq 1 50); do
  grab damaged && "$py" - "$work/damaged.png" <<'PY' && { shown=1; break; }
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB").crop((104, 54, 416, 286))
colours = im.getcolors(1 << 20)
green = sum(n for n, c in colours if all(abs(a - b) <= 40 for a, b in zip(c, (0, 160, 0))))
sys.exit(0 if len(colours) > 2 and green < im.width * im.height // 10 else 1)
PY
  sleep 0.2
done
[ -n "$shown" ] || fail "nothing of Ruffle's is shown where the damaged movie is"
check_windows "$main"
touch "$game/ctl/x.close"
wait_state closed.txt 20 "^0 0 0 100 50 320 240 0\$" >/dev/null || fail "the game did not run on after the damaged movie"
kill -TERM $engine
wait_for_end $engine || fail "the second engine did not end after SIGTERM"
wait $engine
rc=$?
engine=
[ $rc -eq 0 ] || fail "the second engine exited with $rc"

# ---- the run ends while a movie plays: in order, with status 0 ----
game="$work/ending"
write_game "$game" "$work/movie.swf"
(cd "$game" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
main=$(find_window "k_lumbrane") || fail "the third game window did not appear"
wait_state state.txt 60 "^1 $frames [1-9][0-9]* 100 50 320 240 77\$" >/dev/null || fail "the third game's movie did not play"
kill -TERM $engine
wait_for_end $engine || fail "the engine did not end after SIGTERM while its movie played"
wait $engine
rc=$?
engine=
[ $rc -eq 0 ] || fail "the engine ended with $rc after SIGTERM while its movie played"
echo "flash movie: ok"
