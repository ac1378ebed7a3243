#!/usr/bin/env bash
# Every pause a player or a script can cause, against everything it stops,
# on the real program: one game, run once a source, in the frame mode of
# KL_FRAME_THREAD. The game plays a sound on the left (a), a sound on the
# right that it disables before the pause and enables after it (b), a slow
# fade-in (c) and a window movie, and writes on every frame
#   <frames> <game clock> <a's position> <c's volume> <movie playing>
#   <phase: 1 the script asked for the pause, 3 for the second> end
# into state.txt. The test waits for the game to be under way, asks for the
# pause (go1.txt, or the player's own act), takes the state and the sound
# output (SDL's disk driver) before, during and after it, ends it (go2.txt,
# or the player's act), and then pauses again and closes the run. Each cell
# of the table says what the source does to the thing: H it stands still
# while paused and goes on from where it stood, R it runs on through the
# pause; the disabled sound must be heard once enabled after every pause.
# A failing cell names its source, its thing and the mode.
#
# Not run here, and why:
# - a window drag with the clock-pause switch: no command or setting of the
#   program turns the switch on; the unit matrix
#   (tests/commands/pause_matrix_test.cpp) covers it.
# - the layer movie and E-mote time: both follow the time since their start
#   (E-mote by each frame's elapsed time) and move only in frames, so where a
#   pause holds the frames they stand still and the first frame after it
#   catches up. The unit matrix has the layer movie's cells; E-mote has no
#   library on Linux (its time is what the engine keeps).
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
mode=${KL_FRAME_THREAD:-0}
command -v sox >/dev/null || fail "sox is not installed"
command -v gst-launch-1.0 >/dev/null || fail "gst-launch-1.0 is not installed"

# source: frames clock sound fading movie  (the disabled sound: always heard after)
table="box:H R R R H
input:H R R R R
focus:H H H H R
command93:H H H H R
clockpause:R H R R R
quitbox:H H R R R"

# The files: 30 s of a 440 Hz tone, a 7 s window movie.
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 30 sine 440 gain -6 || fail "the tone could not be made"
gst-launch-1.0 -q videotestsrc pattern=red num-buffers=210 ! video/x-raw,width=160,height=120,framerate=30/1 ! \
  theoraenc ! oggmux name=m ! filesink location="$work/clip.ogv" \
  audiotestsrc wave=sine freq=330 num-buffers=302 ! audio/x-raw,rate=44100,channels=1 ! vorbisenc ! m. \
  >/dev/null 2>&1 || fail "the window movie could not be made"
movie_ms=7000

# arm_lines SOURCE: what the script does to start the pause.
arm_lines() {
  case $1 in
    box) printf 'instr 10\narg 0 text : "pausebox"\narg 1 text : "paused"\narg 11 int : v:1031\n' ;;
    input) printf 'instr 10\narg 0 text : "pauseinput"\narg 1 text : "paused"\narg 16 int : B:1\narg 10 int : v:1032\narg 11 int : v:1031\n' ;;
    focus) printf 'instr 116\narg 0 int : W:20011\n' ;;
    command93) printf 'instr 93\narg 1 int : B:0\n' ;;
    clockpause) printf 'instr 116\narg 0 int : W:20013\n' ;;
    quitbox) ;;
  esac
}
# end_lines SOURCE: what the script does once the test says the pause ended.
end_lines() {
  case $1 in
    focus) printf 'instr 116\narg 0 int : W:20012\n' ;;
    command93) printf 'instr 93\narg 1 int : B:1\n' ;;
    clockpause) printf 'instr 116\narg 0 int : W:20014\n' ;;
  esac
}
# wait_go N: the script waits (writing its state) until goN.txt exists.
wait_go() {
  printf 'loop L:-1\ninstr 21\narg 3 text : "go%s.txt"\narg 4 int : B:1\narg 7 int : v:1030\nif H:1030 B:1 =\nbreak\nendif\ncall state\nwait I:1\nendloop\n' "$1"
}

write_game() {  # folder source
  local game=$1 s=$2 line i
  mkdir -p "$game"
  {
    line="command 116 system"
    for i in $(seq 0 24); do line="$line p$i:num:0"; done
    echo "$line"
    line="command 93 config"
    for i in $(seq 0 7); do line="$line p$i:num:0"; done
    echo "$line"
    line="command 91 soundquery p0:text:0"
    for i in $(seq 1 23); do line="$line p$i:num:0"; done
    echo "$line"
    echo "command 70 movie name:text:0 control:num:0 x:num:0 y:num:0 w:num:0 h:num:0 volume:num:0"
    echo "command 72 moviequery p0:num:0 p1:num:0 p2:num:0 p3:num:0 p4:num:0 p5:num:0 name:text:0 result:num:0"
    echo "config width=320 height=240 sound_mode=1 frame_thread=$mode loose0=1 title=k_lumbrane"
    cat <<'GAME'
var 1000 int = 0
var 1010 text = "state.txt"
var 1011 text = ""
var 1020 int = 0
var 1021 int = 0
var 1022 int = 0
var 1030 int = 0
var 1031 int = 0
var 1032 text = ""
var 1033 int = 0
script 0 main.txt
label SYSTEM_START
instr 89
arg 0 text : "a"
arg 2 text : "tone.wav"
arg 11 int : I:0
arg 3 int : B:1
instr 89
arg 0 text : "b"
arg 2 text : "tone.wav"
arg 11 int : I:512
arg 3 int : B:1
instr 89
arg 0 text : "c"
arg 2 text : "tone.wav"
arg 11 int : I:0
arg 10 int : I:256
arg 5 int : I:20000
arg 3 int : B:1
instr 70
arg 0 text : "clip.ogv"
arg 2 int : I:0
arg 3 int : I:0
arg 4 int : I:160
arg 5 int : I:120
arg 1 int : B:1
GAME
    wait_go 1
    printf 'instr 89\narg 0 text : "b"\narg 1 int : B:0\n'
    arm_lines "$s"
    printf 'set V:1033 ) = B:1\n'
    wait_go 2
    end_lines "$s"
    printf 'instr 89\narg 0 text : "b"\narg 1 int : B:1\n'
    wait_go 3
    arm_lines "$s"
    printf 'set V:1033 ) = B:3\n'
    printf 'loop L:-1\ncall state\nwait I:1\nendloop\n'
    cat <<'GAME'
label state
set V:1000 ) += B:1
instr 91
arg 0 text : "a"
arg 15 int : B:1
arg 23 int : v:1020
instr 91
arg 0 text : "c"
arg 5 int : B:1
arg 23 int : v:1021
instr 72
arg 0 int : B:1
arg 7 int : v:1022
sett v:1011 = H:1000 s " " + H:111 s + " " + H:1020 s + " " + H:1021 s + " " + H:1022 s + " " + H:1033 s + " end" +
instr 116
arg 0 int : B:15
arg 22 int : v:1010
arg 23 int : v:1011
return
GAME
  } >"$work/pause.game"
  make_game "$game" pause
  cp "$work/tone.wav" "$work/clip.ogv" "$game/"
}

start_desktop
start_window_manager
other=
trap '[ -n "$other" ] && kill $other 2>/dev/null; [ -n "$engine" ] && kill -9 $engine 2>/dev/null; stop_display; rm -rf "$work"' EXIT
open_other_window second 500 300 200 150
export KL_MOVIE_AUDIO_WAV="$work/movie.wav"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The game's last complete state line, without "end".
# (A read that meets the file being written finds no line: it reads again.)
state() {
  local _ s
  for _ in $(seq 1 20); do
    s=$(sed -n 's/^\([0-9 -]*\) end\r\?$/\1/p' "$game/state.txt" 2>/dev/null | head -1)
    [ -n "$s" ] && { echo "$s"; return 0; }
    sleep 0.02
  done
}
field() { echo "$1" | awk -v n="$2" '{print $n}'; }
# Waits up to 20 s for the frame count to pass $1; prints the state.
wait_frames() {
  local _ s
  for _ in $(seq 1 200); do
    s=$(state)
    [ -n "$s" ] && [ "$(field "$s" 1)" -gt "$1" ] && { echo "$s"; return 0; }
    kill -0 $engine 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
out_bytes() { stat -c %s "$SDL_DISKAUDIOFILE" 2>/dev/null || echo 0; }
# rms CHANNEL FROM TO: the level of a channel (0 left, 1 right) of the sound
# output between two byte offsets.
rms() {
  python3 - "$SDL_DISKAUDIOFILE" "$@" <<'PY'
import math, struct, sys
ch, a, b = int(sys.argv[2]), int(sys.argv[3]) // 4 * 4, int(sys.argv[4]) // 4 * 4
with open(sys.argv[1], "rb") as f:
    f.seek(a)
    data = f.read(max(0, b - a))
v = struct.unpack("<%dh" % (len(data) // 2), data)[ch::2]
print(int(math.sqrt(sum(x * x for x in v) / len(v))) if v else -1)
PY
}
# cell SOURCE THING WANT VERDICT DETAIL: a failing cell names itself.
bad=
cell() {
  if [ "$3" != "$4" ]; then
    echo "FAIL cell [$1 x $2, frame_thread=$mode]: wanted $3, saw $4 ($5)"
    bad=1
  else
    echo "ok   cell [$1 x $2, frame_thread=$mode]: $3 ($5)"
  fi
}
# verdict DELTA WALL PAUSE: H when a value that grows 1 a ms grew by no more
# than the wall time outside the pause, R when it grew by most of the pause.
verdict() {
  if [ "$1" -le $(($2 - $3 + 800)) ]; then echo H
  elif [ "$1" -ge $(($3 - 800)) ]; then echo R
  else echo "?"; fi
}

# Waits up to 20 s for the script's phase to reach $1.
wait_phase() {
  local _
  for _ in $(seq 1 200); do
    [ "$(field "$(state)" 6)" -ge "$1" ] 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# start_pause SOURCE PHASE: the player's part of starting the pause, once the
# script asked for it (a switch is taken only while the window has the
# focus); prints nothing.
start_pause() {
  case $1 in
    focus|command93|clockpause)
      wait_phase "$2" || fail "[$1, frame_thread=$mode] the script did not ask for the pause" ;;
  esac
  case $1 in
    box) find_window pausebox >/dev/null || fail "[$1, frame_thread=$mode] the script's box did not appear" ;;
    input) find_window pauseinput >/dev/null || fail "[$1, frame_thread=$mode] the text-input dialog did not appear" ;;
    focus|command93) focus_other "other" ;;
    quitbox)
      wm_delete "$main"
      find_window k_lumbrane "$main" >/dev/null || fail "[$1, frame_thread=$mode] the quit confirmation did not appear" ;;
  esac
}
# end_pause SOURCE: the player's part of ending it.
end_pause() {
  case $1 in
    box) answer_box pausebox Return ;;
    input) answer_box pauseinput Return ;;
    focus|command93)
      xdotool windowactivate --sync "$main" 2>/dev/null
      wait_active "$main" || fail "[$1, frame_thread=$mode] the game's window did not get the focus back" ;;
    quitbox)
      local box
      box=$(find_window k_lumbrane "$main") || fail "[$1, frame_thread=$mode] no quit confirmation"
      xdotool windowfocus --sync "$box" 2>/dev/null
      xdotool key --clearmodifiers Escape
      for _ in $(seq 1 50); do xdotool search --onlyvisible --name '^k_lumbrane$' | grep -qx "$box" || break; sleep 0.1; done ;;
  esac
}

run_source() {
  local s=$1 want=$2 w_frames w_clock w_sound w_fade w_movie
  read -r w_frames w_clock w_sound w_fade w_movie <<<"$want"
  game="$work/g-$s"
  write_game "$game" "$s"
  : >"$SDL_DISKAUDIOFILE"
  start_game "$game"
  xdotool windowactivate --sync "$main" 2>/dev/null
  wait_active "$main" || fail "[$s, frame_thread=$mode] the game's window never became active"
  local first
  first=$(wait_frames 0) || fail "[$s, frame_thread=$mode] the game wrote no state"
  local movie_seen=$(now_ms)
  [ "$(field "$first" 5)" = 1 ] || fail "[$s, frame_thread=$mode] the window movie does not play: $first"
  wait_frames 40 >/dev/null || fail "[$s, frame_thread=$mode] the game ran no frames"

  # ---- the pause ----
  local before t_before
  touch "$game/go1.txt"
  start_pause "$s" 1
  sleep 0.3
  # The state as the pause began: the last line written before it held (or,
  # for what runs on, the line now).
  before=$(state)
  t_before=$(now_ms)
  local b1 s1 during1 during2
  b1=$(out_bytes)
  sleep 1
  during1=$(state)
  sleep 1
  during2=$(state)
  s1=$(out_bytes)
  kill -0 $engine 2>/dev/null || fail "[$s, frame_thread=$mode] the engine ended while paused"
  # The clock pause is the script's to end; the others the player's.
  [ "$s" = clockpause ] && touch "$game/go2.txt"
  end_pause "$s"
  local pause_ms=$(($(now_ms) - t_before))
  local after t_after
  after=$(wait_frames "$(field "$during2" 1)") || fail "[$s, frame_thread=$mode] frames did not run after the pause"
  t_after=$(now_ms)
  # The disabled sound is enabled once the pause is over for the sound
  # thread too: the playing sound moves again.
  local _
  for _ in $(seq 1 100); do
    [ "$(field "$(state)" 3)" -gt "$(field "$after" 3)" ] && break
    sleep 0.1
  done
  touch "$game/go2.txt"
  local wall=$((t_after - t_before))

  # frames: standing during the pause, running after it.
  if [ "$(field "$during1" 1)" = "$(field "$during2" 1)" ]; then v=H; else v=R; fi
  cell "$s" frames "$w_frames" "$v" "frames $(field "$during1" 1) -> $(field "$during2" 1) a second apart while paused"
  # the game clock and the playing sound's position: grown by the pause or not.
  v=$(verdict $(($(field "$after" 2) - $(field "$before" 2))) "$wall" "$pause_ms")
  cell "$s" "game clock" "$w_clock" "$v" "clock $(field "$before" 2) -> $(field "$after" 2) over $wall ms, $pause_ms ms paused"
  v=$(verdict $(($(field "$after" 3) - $(field "$before" 3))) "$wall" "$pause_ms")
  local left
  left=$(rms 0 $((b1 + 17640)) $((s1 - 17640)))
  # The output while paused: silence when the sound is held, the tone when not.
  if [ "$v" = H ] && [ "$left" -gt 200 ]; then v="R(heard $left)"; fi
  if [ "$v" = R ] && [ "$left" -lt 1000 ]; then v="H(silent $left)"; fi
  cell "$s" "playing sound" "$w_sound" "$v" "position $(field "$before" 3) -> $(field "$after" 3) ms, level $left while paused"
  # the fade: 256 over 20 s, 0.0128 a ms.
  local dv=$(($(field "$after" 4) - $(field "$before" 4)))
  v=$(verdict $((dv * 1000 / 13)) "$wall" "$pause_ms")
  cell "$s" "fading sound" "$w_fade" "$v" "volume $(field "$before" 4) -> $(field "$after" 4)"

  # the window movie: its end comes the pause later when held.
  local _ end_ms=
  for _ in $(seq 1 200); do
    [ "$(field "$(state)" 5)" = 0 ] && { end_ms=$(($(now_ms) - movie_seen)); break; }
    sleep 0.1
  done
  if [ -z "$end_ms" ]; then v="never ended"
  elif [ "$end_ms" -ge $((movie_ms + pause_ms - 1200)) ]; then v=H
  elif [ "$end_ms" -le $((movie_ms + 1200)) ]; then v=R
  else v="?"; fi
  cell "$s" "window movie" "$w_movie" "$v" "ended ${end_ms:-never} ms after it was seen playing, $pause_ms ms paused"
  # the disabled sound, enabled after the pause: heard on the right.
  local right=0 b2
  for _ in $(seq 1 30); do
    sleep 0.2
    b2=$(out_bytes)
    right=$(rms 1 $((b2 - 8820)) "$b2")
    [ "$right" -gt 1000 ] && break
  done
  if [ "$right" -gt 1000 ]; then v=heard; else v=silent; fi
  cell "$s" "disabled sound" heard "$v" "level $right after it was enabled"

  check_windows "$main" "$second"

  # ---- closed while paused ----
  touch "$game/go3.txt"
  start_pause "$s" 3
  sleep 0.5
  kill -0 $engine 2>/dev/null || fail "[$s, frame_thread=$mode] the engine ended when paused again"
  case $s in
    box|input)
      # The box is modal: its owner takes no close while it is open (as a
      # window a modal box disables); the box is closed, then the game.
      end_pause "$s"
      wm_delete "$main" ;;
    quitbox) ;;
    *) wm_delete "$main" ;;
  esac
  local box
  box=$(find_window k_lumbrane "$main") || fail "[$s, frame_thread=$mode] closed while paused, the run asked nothing"
  xdotool windowfocus --sync "$box" 2>/dev/null
  xdotool key --clearmodifiers Return
  wait_for_end $engine || fail "[$s, frame_thread=$mode] the run did not end when closed while paused"
  wait $engine
  local rc=$?
  engine=
  [ $rc -lt 128 ] || fail "[$s, frame_thread=$mode] the engine was killed (status $rc)"
  echo "ok   [$s, frame_thread=$mode] closed while paused"
  rm -rf "$game"
}

while IFS=: read -r s want; do
  run_source "$s" "$want"
done <<<"$table"
kill $other
wait $other 2>/dev/null
other=
[ -z "$bad" ] || fail "cells failed (above)"
echo "pause matrix, frame_thread=$mode: ok"
