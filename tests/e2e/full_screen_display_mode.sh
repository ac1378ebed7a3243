#!/usr/bin/env bash
# Full screen with a display mode of its own, as a player with settings word
# 6 = 0 gets it: on an X server whose monitor has several modes (Xorg with
# the dummy driver, the desktop at 1024 x 768) under a window manager, an
# 800 x 600 game goes full screen with F11 and the monitor runs 800 x 600
# (the smallest 4:3 mode that holds the game); F11 again gives the desktop
# 1024 x 768 back. A game that ends in full screen (ended by a signal) also
# leaves the desktop its own mode. No window but the game's appears
# meanwhile. Then games larger than (1280 x 960), smaller than (800 x 600)
# and as large as the desktop (1024 x 768) each go full screen once: the
# monitor runs the game's size, the picture fills it (its four corners
# show the picture's colours), the pointer is at the mode's centre; back
# in the window (half the desktop for the larger game), the desktop has
# its mode, the pointer is at its centre and the window its place and size.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }

command -v Xorg >/dev/null || fail "Xorg is not installed (xserver-xorg-core)"
[ -f /usr/lib/xorg/modules/drivers/dummy_drv.so ] || fail "Xorg's dummy driver is not installed (xserver-xorg-video-dummy)"
[ "$(id -u)" = 0 ] || fail "Xorg with the dummy driver needs root here"

# A monitor with the modes 1024 x 768 (the desktop's), 800 x 600 and
# 1280 x 1024, on a screen that may grow to 1280 x 1024.
cat >"$work/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  Modeline "1280x960" 108.00 1280 1376 1488 1800 960 961 964 1000 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768" "800x600" "1280x1024" "1280x960"
    Virtual 1280 1024
  EndSubSection
EndSection
CONF

# Xorg on a free display number (it writes the number once it accepts
# clients); stop_display ends it as it ends Xvfb.
start_xorg_dummy() {
  start_x_server xorg "$work/xorg.out" xrandr Xorg -displayfd 3 -config "$work/xorg.conf" -configdir "$work/none" \
    -noreset -nolisten tcp -logfile "$work/xorg.log" && return 0
  cat "$work/xorg.out"
  fail "Xorg with the dummy driver did not start"
}
mkdir -p "$work/none"

frame_thread=${KL_FRAME_THREAD:-0}
# mode_game FOLDER NAME WIDTH HEIGHT: the F11 game of that size in the run's
# frame mode, with the settings: words 0-6, word 6 = 0 asks full screen for
# a display mode of its own (the other words as the settings program writes
# them by default).
mode_game() {
  write_f11_game "$1" "$2" "$3" "$4"
  sed -i "s/^config /config frame_thread=$frame_thread /" "$work/$2.game"
  make_game "$1" "$2"
  python3 -c 'import struct,sys; open(sys.argv[1],"wb").write(struct.pack("<7I",1,1,1,1,1,1,0))' "$1/ztcfg.dat"
}
game="$work/game"
mode_game "$game" mode 800 600

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
start_xorg_dummy
start_session_bus
start_window_manager

# The size of the first connected output's current mode.
mode() { xrandr 2>/dev/null | awk '/ connected/ { for (i = 3; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, a, "+"); print a[1]; exit } }'; }
[ "$(mode)" = 1024x768 ] || fail "the desktop does not start at 1024x768: $(xrandr)"

# Any window but the game's fails the test (wait_for checks it meanwhile).
only_own_window() {
  check_windows "$main"
  kill -0 $engine 2>/dev/null || fail "the game ended by itself"
}
# F11 is held until the monitor runs mode $1 (the game reads its keys once a
# frame), then let go; status 1 when the mode did not come.
press_f11() {
  local rc=0
  xdotool windowfocus --sync "$main" 2>/dev/null
  xdotool keydown F11
  wait_for mode "$1" || rc=1
  xdotool keyup F11
  return $rc
}

start_game "$game"
wait_for size 800x600 || fail "the window did not get its client size: $(size)"
only_own_window
for round in 1 2; do
  press_f11 800x600 || fail "round $round: full screen did not put the monitor into 800x600: $(xrandr)"
  wait_for full_state 1 || fail "round $round: the window is not in the full-screen state"
  wait_for size 800x600 || fail "round $round: the full-screen window does not cover the 800x600 monitor: $(size)"
  press_f11 1024x768 || fail "round $round: leaving full screen did not give the desktop 1024x768 back: $(xrandr)"
  wait_for full_state 0 || fail "round $round: the window is still in the full-screen state"
done
only_own_window

# Ended by a signal while in full screen: the desktop's mode comes back
# with the end of the game.
press_f11 800x600 || fail "full screen did not put the monitor into 800x600 again: $(xrandr)"
kill -TERM $engine
wait_for_end $engine || fail "the game did not end on SIGTERM"
engine=
[ "$(mode)" = 1024x768 ] || fail "the game ended by a signal in full screen and left the desktop at $(mode)"

place() { xwininfo -id "$main" 2>/dev/null | sed -n 's/.*Absolute upper-left [XY]: *\(-*[0-9]*\).*/\1/p' | tr '\n' ' '; }
pointer() { xdotool getmouselocation 2>/dev/null | sed -n 's/x:\([0-9]*\) y:\([0-9]*\).*/\1,\2/p'; }
# The screen's colours at the four corners of W x H (inset by 2 pixels):
# the picture's red left half and blue right half when it fills them.
corners() {
  local w=$1 h=$2 x y
  for y in 2 $((h - 3)); do
    for x in 2 $((w - 3)); do "$py" "$e2e_lib/screen_pixels.py" "$x" "$y" 1 1; done
  done | tr '\n' ' '
}
for sizes in 1280x960 800x600 1024x768; do
  gw=${sizes%x*}
  gh=${sizes#*x}
  game="$work/game_$sizes"
  mode_game "$game" "mode_$sizes" "$gw" "$gh"
  # A window larger than the desktop is halved to half the desktop.
  windowed=$sizes
  [ "$gw" -gt 1024 ] && windowed=512x384
  start_game "$game"
  wait_for size "$windowed" || fail "$sizes: the window did not get its client size $windowed: $(size)"
  home=$(place)
  press_f11 "$sizes" || fail "$sizes: full screen did not put the monitor into $sizes: $(xrandr)"
  wait_for full_state 1 || fail "$sizes: the window is not in the full-screen state"
  wait_for size "$sizes" || fail "$sizes: the full-screen window does not cover the monitor: $(size)"
  wait_for "corners $gw $gh" "e00000 0000e0 e00000 0000e0 " ||
    fail "$sizes: the picture does not fill the $sizes mode: corners $(corners "$gw" "$gh")"
  wait_for pointer "$((gw / 2)),$((gh / 2))" || fail "$sizes: the pointer is not at the mode's centre: $(pointer)"
  press_f11 1024x768 || fail "$sizes: leaving full screen did not give the desktop 1024x768 back: $(xrandr)"
  wait_for full_state 0 || fail "$sizes: the window is still in the full-screen state"
  wait_for size "$windowed" || fail "$sizes: the window did not get its size back: $(size)"
  wait_for place "$home" || fail "$sizes: the window is at $(place), not back at $home"
  wait_for pointer 512,384 || fail "$sizes: back in the window the pointer is not at the desktop's centre: $(pointer)"
  stop_game
done
echo "full screen display mode: ok (frame thread $frame_thread)"
