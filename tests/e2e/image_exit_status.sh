#!/usr/bin/env bash
# An image that a game cannot load ends the run as a failed one, whether the
# failure is a numbered error (its dialog) or only a box: a damaged ZCG, a
# damaged WebP picture, a WebP picture without the WebP plug-in, a mask
# layer of another size. Each shows its box on the desktop after the main
# window came; once the box is answered the run ends by itself with exit
# status 1, leaving no window. The frames run on the GUI thread or on the
# frame thread as KL_FRAME_THREAD says.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }

writer="$bin/demo/make_demo"
[ -x "$writer" ] || fail "no game writer program ($writer) in this build"
mode=${KL_FRAME_THREAD:-0}
start_desktop
start_window_manager

# The pictures: a ZCG whose zlib part 1 is damaged, a WebP file whose
# picture is damaged, a good PNG of 4 x 4 and one of 5 x 4 (the mask case),
# and a PNG whose data is damaged (the numbered error).
pictures="$work/pictures"
mkdir -p "$pictures"
python3 - "$pictures" <<'PY' || fail "the pictures could not be written"
import struct, sys, zlib
folder = sys.argv[1]
w, h = 4, 2
rows = [bytes([10 * y + x, 20, 30, 255]) * 1 for y in range(h) for x in range(w)]
pixels = b"".join(rows)
half = w * 4
p1, p2 = zlib.compress(pixels[:half]), zlib.compress(pixels[half:])
p1 = p1[:2] + bytes(b ^ 0xA5 for b in p1[2:])
header = b"ZCG\0" + struct.pack("<iiiI", w, h, 0, 1) + b"\0" * 12
header += struct.pack("<II", half, len(p1)) + b"\0" * 8 + struct.pack("<II", half, len(p2))
assert len(header) == 56
open(folder + "/broken.zcg", "wb").write(header + p1 + p2)
body = b"VP8L" + struct.pack("<I", 10) + bytes([0x2F, 1, 2, 3, 4, 5, 6, 7, 8, 9])
open(folder + "/broken.webp", "wb").write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body)

def png(path, w, h, damage=False):
    raw = b"".join(b"\0" + bytes([40, 80, 120, 255]) * w for _ in range(h))
    data = zlib.compress(raw)
    if damage:
        data = data[:2] + bytes(b ^ 0x5A for b in data[2:])
    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                           + chunk(b"IDAT", data) + chunk(b"IEND", b""))
png(folder + "/four.png", 4, 4)
png(folder + "/five.png", 5, 4)
png(folder + "/broken.png", 4, 4, damage=True)
PY

# game <name> <load lines>: a game whose system task waits until its window
# is shown and then runs the load lines; the engine, the block-compression
# library and the WebP plug-in beside it, the pictures as loose files.
game() {
  local dir="$work/$1"
  mkdir -p "$dir"
  printf 'config width=320 height=240 sound_mode=1 frame_thread=%s loose0=1 title=k_lumbrane\nscript 0 main.txt\nlabel SYSTEM_START\nwait I:5\n%s\nloop L:-1\nwait I:1\nendloop\n' \
    "$mode" "$2" >"$dir.game"
  "$writer" "$dir.game" "$dir" game.zpf >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "the game $1 could not be written"; }
  cp "$out/k_lumbrane" "$out/libZTZid.so" "$out/libZADazO.so" "$pictures"/* "$dir/"
  echo "$dir"
}

load() { printf 'instr 1\narg 0 text : "%s"\narg 6 int : I:1\narg 46 text : "%s"' "$1" "$2"; }

# run_case <name> <folder> <box|dialog> [text]: the main window shows, then
# the engine's box (or for a numbered error its error dialog) comes while the
# engine still runs, showing the text; answered, the run ends alone with
# status 1.
run_case() {
  local name=$1 dir=$2 kind=$3 text=${4:-} main box _ shown
  (cd "$dir" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
  engine=$!
  main=$(find_window "k_lumbrane") || fail "[$name] the main window did not appear"
  box=
  for _ in $(seq 1 100); do
    box=$(process_windows "$engine" | awk -v main="$main" '$1 != main { print $1 }' | head -1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "[$name] no box came"
  kill -0 $engine 2>/dev/null || fail "[$name] the run ended before its box was answered"
  if [ "$kind" = dialog ]; then
    [ "$(xdotool getwindowname "$box" 2>/dev/null)" = "ZE-TAR Debug Info." ] || fail "[$name] the window that came is not the error dialog"
    grep -q "error [0-9]* (fatal)" "$work/engine.log" || fail "[$name] no fatal error was reported"
  else
    grep -q "(fatal)" "$work/engine.log" && fail "[$name] a numbered error was reported: the box alone was expected"
  fi
  if [ -n "$text" ]; then
    shown=
    for _ in $(seq 1 20); do
      shown=$(timeout 15 /usr/bin/python3 "$e2e_lib/window_text.py" "$engine" "$(xdotool getwindowname "$box" 2>/dev/null)" 2>&1)
      [[ "$shown" == *"$text"* ]] && break
      sleep 0.2
    done
    [[ "$shown" == *"$text"* ]] || fail "[$name] the box does not show \"$text\": $shown"
  fi
  for _ in 1 2 3; do
    for w in $(process_windows "$engine" | awk -v main="$main" '$1 != main { print $1 }'); do
      xdotool windowfocus --sync "$w" 2>/dev/null
      xdotool key --clearmodifiers Return 2>/dev/null
      [ "$kind" = dialog ] && xdotool key --clearmodifiers alt+x 2>/dev/null
    done
    wait_for_end $engine && break
  done
  kill -0 $engine 2>/dev/null && fail "[$name] the run did not end after its box"
  wait $engine
  local rc=$?
  engine=
  [ $rc -eq 1 ] || fail "[$name] the engine exited with $rc, not 1"
  xdotool search --onlyvisible --name "^k_lumbrane\$" >/dev/null 2>&1 && fail "[$name] a window stayed behind"
  return 0
}

dir=$(game zcg "$(load pic broken.zcg)")
run_case "damaged ZCG" "$dir" box "Uncompress Status Error 1."

dir=$(game webp "$(load pic broken.webp)")
run_case "damaged WebP" "$dir" box "File Check Error."

dir=$(game noplugin "$(load pic broken.webp)")
rm "$dir/libZADazO.so"
run_case "WebP without its plug-in" "$dir" box "WebP の読込に対応していません。"

dir=$(game mask "$(load m four.png)
$(load x five.png)
instr 1
arg 0 text : \"x\"
arg 48 text : \"m\"")
run_case "mask of another size" "$dir" box "サイズが異なります。"

dir=$(game png "$(load pic broken.png)")
run_case "damaged PNG" "$dir" dialog
echo "image exit status (frame thread $mode): ok"
