#!/usr/bin/env bash
# README's section for game authors, tried as written: its example game text
# and its commands are taken from README.md exactly as it shows them (the
# only change: the config line gets frame_thread=$KL_FRAME_THREAD, for the
# run's frame mode), with only the author's own files beside them (a
# picture and a sound made here). The game runs on the player's desktop:
# its window shows the picture and the line of text, the sound plays, Enter
# moves on (the save is written and loaded back, and the number shows),
# Escape quits with 0. The archive holds only what the text and the command
# line name, and README names every command the example runs.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
frame_thread=${KL_FRAME_THREAD:-0}

# The section, and its two code blocks.
section=$(awk '/^## Writing a game of your own$/ {on = 1; next} on && /^## / {exit} on' "$src/README.md")
[ -n "$section" ] || fail "README has no section for game authors"
block() { printf '%s\n' "$section" | awk -v kind="$1" '$0 == "```" kind {on = 1; next} on && $0 == "```" {exit} on'; }
commands=$(block sh)
game_text=$(block game)
[ -n "$commands" ] || fail "README's section shows no commands"
[ -n "$game_text" ] || fail "README's section shows no game text"

# README names each command the example runs, with its number.
for id in $(printf '%s\n' "$game_text" | awk '$1 == "instr" {print $2}' | sort -un); do
  printf '%s\n' "$section" | grep -q "^- $id, " || fail "README does not describe command $id of its example"
done

# The author's folder: the game text, a picture and a sound; "build" is the
# build tree, as README's commands expect.
author="$work/author"
mkdir -p "$author"
ln -s "$bin" "$author/build"
printf '%s\n' "$game_text" | sed "s/^config /config frame_thread=$frame_thread /" >"$author/mygame.game"
grep -q "^config frame_thread=$frame_thread " "$author/mygame.game" || fail "the example has no config line"
write_bmp "$author/title.bmp" 640 480 204080
python3 - "$author/click.wav" <<'PY' || fail "could not write the sound"
import math, struct, sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(i * 2 * math.pi * 440 / 22050))) for i in range(22050)))
w.close()
PY

export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
start_display

# Every command but the last as README shows it; the last one starts the game.
n=$(printf '%s\n' "$commands" | wc -l)
last=$(printf '%s\n' "$commands" | tail -1)
printf '%s\n' "$commands" | head -n $((n - 1)) >"$work/commands.sh"
(cd "$author" && bash -e "$work/commands.sh") >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "README's commands failed"; }
(cd "$author" && exec bash -c "$last") >"$work/engine.log" 2>&1 &
starter=$!
main=$(find_window "My first game") || fail "the game's window did not appear"
engine=$(xdotool getwindowpid "$main" 2>/dev/null) || engine=
[ -n "$engine" ] || fail "the game's window has no process"
check_windows "$main"

# The folder holds what the commands named, and none of the demo's files.
listing=$(cd "$author/mygame" && ls | tr '\n' ' ')
[ "$listing" = "game.zpf k_lumbrane libZTZid.so " ] || [ "$listing" = "game.zpf k_lumbrane libZTZid.so save " ] ||
  fail "the game folder holds other files: $listing"
# The demo's pictures alone are about 2 MB: the archive is no larger than
# the author's two files and the compiled game text.
size=$(stat -c %s "$author/mygame/game.zpf")
limit=$(($(stat -c %s "$author/title.bmp") + $(stat -c %s "$author/click.wav") + 300000))
[ "$size" -lt "$limit" ] || fail "the archive holds more than the game's files ($size bytes, limit $limit)"

# window_pixels X Y W H [white]: the window's colours (rrggbb), one a line;
# with "white", how many of them are nearly white.
window_pixels() {
  python3 - "$main" "$@" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
win, left, top, w, h = (int(a, 0) for a in sys.argv[1:6])
d = x.XOpenDisplay(None)
img = x.XGetImage(d, win, left, top, w, h, 0xFFFFFFFF, 2) if d else None
if not img:
    sys.exit(1)
px = [x.XGetPixel(img, col, row) & 0xFFFFFF for row in range(h) for col in range(w)]
if sys.argv[6:] == ["white"]:
    print(sum(1 for p in px if all((p >> s) & 0xFF > 0xC0 for s in (0, 8, 16))))
else:
    print("\n".join("%06x" % p for p in px))
PY
}
# white_in X Y W H: how many pixels of the rectangle are nearly white.
white_in() { window_pixels "$@" white || echo 0; }
# wait_white <min> X Y W H: waits until the rectangle holds that much text.
wait_white() {
  local min=$1 _
  shift
  for _ in $(seq 1 100); do
    [ "$(white_in "$@")" -ge "$min" ] && return 0
    sleep 0.1
  done
  return 1
}

# The picture, and the first line of text on it; the second line not yet.
pic=""
for _ in $(seq 1 100); do
  pic=$(window_pixels 600 300 1 1) && [ "$pic" = "204080" ] && break
  sleep 0.1
done
[ "$pic" = "204080" ] || fail "the window does not show the picture (a pixel reads $pic)"
wait_white 30 40 40 400 30 || fail "the window shows no text on the picture"
[ "$(white_in 40 100 400 30)" -lt 10 ] || fail "the second line shows before Enter"

# The sound plays (the test desktop's sound goes into a file).
for _ in $(seq 1 100); do
  [ -s "$work/sound.raw" ] && python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); sys.exit(0 if d.strip(b'\0') else 1)" "$work/sound.raw" && break
  sleep 0.1
done
[ -s "$work/sound.raw" ] || fail "no sound was played"

# Enter: the save is written, loaded back, and its number shows.
hold_key_until Return wait_white 30 40 100 400 30 || fail "Enter did not move on (the second line did not show)"
python3 - "$author/mygame/save/mygame.sd" "$src/tests/e2e/lib" <<'PY' || fail "the save does not hold the number"
import sys
sys.path.insert(0, sys.argv[2])
import sd_read
(dno, kind, method, vid, raw), = sd_read.records(sys.argv[1])
assert dno == 1 and vid == 1000 and sd_read.single_int(raw) == 7, (dno, kind, vid)
PY
check_windows "$main"

# Escape quits with 0.
xset r off 2>/dev/null
xdotool keydown Escape
wait_for_end $engine
ended=$?
xdotool keyup Escape
[ $ended -eq 0 ] || fail "Escape did not end the game"
wait $starter
rc=$?
engine=
[ $rc -eq 0 ] || fail "the game ended with $rc, not 0"
echo "README's game for authors: ok"
