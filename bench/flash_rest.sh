#!/usr/bin/env bash
# A game at rest with a Flash movie playing, against the same game without
# one, in share of a core under Xvfb:
#   bench/flash_rest.sh [build folder] [seconds]
# The game (640 x 480, one still layer, the script waiting a frame at a
# time) runs three ways, each measured over the given seconds (10) after it
# settled:
#   plain   - no "atl.dll" stand-in and no movie in its folder;
#   before  - the stand-in and Ruffle beside the program and the movie in
#             the folder, command 22 not yet run: the engine has not loaded
#             the stand-in (its memory map is checked) and costs what plain
#             costs;
#   playing - the same run after command 22: the movie (the test movie of
#             tests/support/swf_writer.h, 320 x 240 at 12 frames a second)
#             plays at (100, 50, 320, 240). The engine's own share and that
#             with WebKit's processes (its children) are printed apart.
# The frame mode is KL_FRAME_THREAD (0 by default).
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
out="$bin/out"
source "$src/tests/e2e/lib/common.bash"
[ -x "$bin/demo/make_demo" ] || fail "no game writer in $bin"
[ -x "$out/write_swf" ] && [ -f "$out/libatl.so" ] && [ -f "$out/ruffle/ruffle.js" ] ||
  fail "the movie writer, the stand-in or Ruffle's files are missing in $out"
mode=${KL_FRAME_THREAD:-0}
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" -c "import PIL" 2>/dev/null || fail "python3-pil is not installed"
"$out/write_swf" "$work/movie.swf" >/dev/null || fail "the movie could not be written"

# The game opens the movie once a file "ctl/x.open" is there (looked for
# every 30 frames), then answers command 24's playing and frame into
# state.txt every 30 frames.
write_game() {  # folder
  local game=$1 p="" i
  for i in $(seq 0 9); do p="$p p$i:num:0"; done
  mkdir -p "$game/ctl"
  {
    echo "config width=640 height=480 frame_thread=$mode title=k_lumbrane"
    echo "command 22 flash name:text:0 open:num:0 x:num:0 y:num:0 w:num:0 h:num:0 keep:num:0"
    echo "command 24 flashpoll$p"
    echo "command 116 system$(for i in $(seq 0 24); do printf ' p%s:num:0' $i; done)"
    echo 'var 15 int = 0'
    echo 'var 1001 int = 0'
    echo 'var 1003 int = 0'
    echo 'var 1010 text = ""'
    echo 'var 1011 text = ""'
    echo 'var 1012 text = ""'
    echo "script 0 rest.txt"
    echo "label SYSTEM_START"
    printf 'instr 1\narg 0 text : "scene"\narg 6 int : I:1\narg 46 text : "scene.bmp"\n'
    echo "loop L:-1"
    printf 'sett v:1010 = "ctl"\nsett v:1011 = "open"\ninstr 116\narg 0 int : B:21\narg 22 int : v:1010\narg 23 int : v:1011\n'
    echo "if H:15 B:0 >"
    echo "break"
    echo "endif"
    echo "wait I:30"
    echo "endloop"
    printf 'instr 22\narg 0 text : "movie.swf"\narg 2 int : I:100\narg 3 int : I:50\narg 4 int : I:320\narg 5 int : I:240\narg 1 int : B:1\n'
    echo "loop L:-1"
    printf 'instr 24\narg 0 int : B:1\narg 9 int : v:1001\ninstr 24\narg 6 int : B:1\narg 9 int : v:1003\n'
    printf 'sett v:1012 = H:1001 s " " + H:1003 s +\nsett v:1010 = "state.txt"\n'
    printf 'instr 116\narg 0 int : B:15\narg 22 int : v:1010\narg 23 int : v:1012\n'
    echo "wait I:30"
    echo "endloop"
  } >"$work/rest.game"
  "$bin/demo/make_demo" "$work/rest.game" "$game" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make_demo"; }
  cp "$out/k_lumbrane" "$out/libZTZid.so" "$game/"
  "$py" -c "
from PIL import Image
Image.new('RGB', (640, 480), (0, 160, 0)).save('$game/scene.bmp')" || fail "the scene could not be written"
}

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
start_display
hz=$(getconf CLK_TCK)

# Processor ticks of process $1 (alone) and of it with every descendant.
ticks() {
  local all=$1 p q own total=0
  local list=$1
  while [ -n "$all" ]; do
    q=
    for p in $all; do q="$q $(pgrep -P "$p" | tr '\n' ' ')"; done
    all=$(echo $q)
    list="$list $all"
  done
  for p in $list; do
    t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null) || continue
    [ "$p" = "$1" ] && own=$t
    total=$((total + t))
  done
  echo "$own $total"
}
# Share of a core (percent) of the engine and with its children over the
# measured seconds.
measure() {
  local a b
  a=$(ticks $engine)
  sleep "$seconds"
  b=$(ticks $engine)
  set -- $a $b
  awk -v o=$(($3 - $1)) -v t=$(($4 - $2)) -v s="$seconds" -v hz="$hz" \
    'BEGIN { printf "%.1f %.1f\n", 100 * o / hz / s, 100 * t / hz / s }'
}

# ---- plain ----
write_game "$work/plain"
(cd "$work/plain" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
find_window "k_lumbrane" >/dev/null || fail "the plain game's window did not appear"
sleep 3
read -r plain _ < <(measure)
kill -TERM $engine
wait_for_end $engine || fail "the plain game did not end"
engine=

# ---- before command 22, then playing ----
write_game "$work/flash"
cp -r "$out/libatl.so" "$out/ruffle" "$work/movie.swf" "$work/flash/"
(cd "$work/flash" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
find_window "k_lumbrane" >/dev/null || fail "the game's window did not appear"
sleep 3
grep -q "libatl.so\|webkit" "/proc/$engine/maps" && fail "the stand-in was loaded before command 22"
read -r before _ < <(measure)
grep -q "libatl.so\|webkit" "/proc/$engine/maps" && fail "the stand-in was loaded before command 22"
touch "$work/flash/ctl/x.open"
first=
for _ in $(seq 1 300); do
  s=$(tr -d '\r' 2>/dev/null <"$work/flash/state.txt")
  if [[ "$s" =~ ^1\ ([0-9]+)$ ]]; then
    [ -z "$first" ] && first=${BASH_REMATCH[1]}
    [ "${BASH_REMATCH[1]}" != "$first" ] && break
  fi
  sleep 0.2
done
[[ "$s" =~ ^1\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" != "$first" ] || fail "the movie did not play (state: $s)"
sleep 2
read -r own all < <(measure)
kill -0 $engine 2>/dev/null || fail "the game ended by itself"
kill -TERM $engine
wait_for_end $engine || fail "the game did not end"
engine=

echo "share of a core over $seconds s (frame thread $mode, load: $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  game at rest, no stand-in:                 $plain %"
echo "  the same with the stand-in, before 22:      $before % (stand-in not loaded)"
echo "  a Flash movie playing, the engine alone:    $own %"
echo "  a Flash movie playing, with WebKit's processes: $all %"
