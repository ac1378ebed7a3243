#!/usr/bin/env bash
# The demo played on a display: its tune sounds; the menu bar's 表示 > ボール hides the ball
# and shows it again (the window then differs from the last frame, then
# shows it again); N asks a name in the text-input dialog and C puts the
# text box's greeting of it on the clipboard.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
command -v xclip >/dev/null || fail "xclip is not installed"

game="$work/game"
mkdir -p "$game"
frame_mode_game "$src/demo/demo.game" "$work/demo.game"
"$bin/demo/make_demo" "$work/demo.game" "$game" game.zpf >/dev/null || fail "the demo could not be packed"
cp "$out/k_lumbrane" "$out/libZTZid.so" "$out/libTheoraLib.so" "$bin/demo/game/tune.ogg" "$bin/demo/game/effect.wav" "$game/"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export GSETTINGS_BACKEND=memory
start_display

(cd "$game" && exec ./k_lumbrane) >"$work/engine.log" 2>&1 &
engine=$!
main=$(find_window "k_lumbrane") || { cat "$work/engine.log"; fail "the demo window did not appear"; }
bar=$(menu_bar_height "$main" 600) || fail "the demo window has no menu bar"
kill -0 $engine 2>/dev/null || { cat "$work/engine.log"; fail "the demo ended by itself"; }
xdotool windowfocus --sync "$main" 2>/dev/null

# Waits up to 20 s for demo_check to answer $1 (0 the last frame, 1 another).
wait_check() {
  local _ rc
  for _ in $(seq 1 100); do
    "$out/demo_check" "$main" 0 "$bar" >"$work/check.log" 2>&1
    rc=$?
    [ $rc -eq "$1" ] && return 0
    sleep 0.2
  done
  cat "$work/check.log"
  return 1
}
wait_check 0 || fail "the demo does not show its last frame"
check_windows "$main"
# The corner clip plays in its layer at (580, 200), 160 x 120: two pictures
# of it a third of a second apart differ, and neither is the layer's own
# plain picture.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
eval "$(window_geometry "$main")"
"$py" - "$X" "$((Y + bar))" <<'PY' || fail "the corner clip does not play"
import sys, time
from PIL import ImageGrab
x, y = int(sys.argv[1]) + 580, int(sys.argv[2]) + 200
shots = []
for _ in range(2):
    shots.append(list(ImageGrab.grab(bbox=(x, y, x + 160, y + 120)).getdata()))
    time.sleep(0.33)
plain = (0x18, 0x18, 0x24)
changed = sum(1 for a, b in zip(*shots) if max(abs(p - q) for p, q in zip(a, b)) > 24)
coloured = [sum(1 for p in s if max(abs(c - d) for c, d in zip(p, plain)) > 24) for s in shots]
print("corner clip: %d pixels changed, %s away from the plain picture" % (changed, coloured))
sys.exit(0 if changed > 500 and min(coloured) > 2000 else 1)
PY
# The tune has faded in: the sound written by SDL's disk driver is no
# longer silence.
python3 - "$work/sound.raw" <<'PY' || fail "the demo's sound is silence"
import array, sys
data = array.array("h")
data.frombytes(open(sys.argv[1], "rb").read()[-88200 * 2:])
sys.exit(0 if max(abs(v) for v in data) > 500 else 1)
PY

# 表示 (the bar's first menu) > ボール (its first item): a click opens the
# menu (F10 is a key for the game), the keyboard chooses the item once the
# menu is open, and the window is checked once the menu has gone (an open
# menu covers the window's top-left corner).
choose_ball() {
  wait_menu 0 || fail "a menu was open before the click"
  xdotool mousemove --window "$main" 20 $((bar / 2)) click 1
  wait_menu 1 || fail "the click on the menu bar opened no menu"
  xdotool key Down Return
  wait_menu 0 || fail "the menu stayed open after the choice"
}
choose_ball
wait_check 1 || fail "hiding the ball did not change the window"
grep -q "first difference at (4[4-9][0-9], 3[89][0-9])" "$work/check.log" ||
  { cat "$work/check.log"; fail "the first change is not where the ball was"; }
choose_ball
wait_check 0 || fail "showing the ball again did not bring back the last frame"
check_windows "$main"

# N: the name dialog; C: the greeting onto the clipboard. Each key is held
# until its effect is seen (hold_key_until).
dlg=$(hold_key_until n find_window "お名前") || { cat "$work/engine.log"; fail "the name dialog did not appear"; }
check_windows "$main" "$dlg"
xdotool windowfocus --sync "$dlg" 2>/dev/null
xdotool type --delay 20 "Taro"
xdotool key Return
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name "^お名前\$" >/dev/null 2>&1 || break
  sleep 0.2
done
xdotool search --onlyvisible --name "^お名前\$" >/dev/null 2>&1 && fail "the name dialog did not go"
xdotool windowfocus --sync "$main" 2>/dev/null
# Waits up to 10 s for the greeting on the clipboard.
greeting_on_clipboard() {
  local _
  for _ in $(seq 1 50); do
    clip=$(xclip -selection clipboard -o 2>/dev/null)
    [ "$clip" = "ようこそ、Taroさん。" ] && return 0
    sleep 0.2
  done
  return 1
}
clip=""
hold_key_until c greeting_on_clipboard || fail "the clipboard holds '$clip'"
# The text box now greets the name: the window is no longer the last frame.
wait_check 1 || fail "the greeting did not change the text box"
check_windows "$main"

kill $engine 2>/dev/null
wait $engine 2>/dev/null
engine=
echo "demo play: ok"
