#!/usr/bin/env bash
# Each program ends on SIGTERM and SIGINT at the moments a test reaches (as
# soon as it catches them, with its window or a box open), also with a FIFO
# in the place of each file it reads: the engine (the registry store read by
# command 78, "ztcfg.dat", "ztsfs.dat", a save), ZTFChk ("ztfchk.ini", its
# settings file, a listed file) and the updater (the registry store, a file
# of its package, refused before its questions). A FIFO is refused at once as a missing file, never waited
# on. The screen saver's preview is proved in screen_saver.sh.
set -u
out=$1
src=$2
bin=$3
source "$src/tests/e2e/lib/common.bash" || { echo "FAIL: tests/e2e/lib/common.bash did not load" >&2; exit 1; }
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/k_lumbrane"
unset WAYLAND_DISPLAY
start_display
frame_thread=${KL_FRAME_THREAD:-0}
registry="$XDG_CONFIG_HOME/k_lumbrane/registry.ini"
sig_of() { if [ $(($1 % 2)) -eq 0 ]; then echo TERM; else echo INT; fi; }

# run <folder> <program>: started with the default handling of both signals
# (a background job of a script would ignore SIGINT).
run() { (cd "$1" && exec env --default-signal=INT,TERM "./$2") >"$work/engine.log" 2>&1 & engine=$!; }
# Waits until the program catches SIGTERM and SIGINT (its own first instant).
wait_caught() {
  local _ mask
  for _ in $(seq 1 1000); do
    if [ "$(readlink "/proc/$engine/exe" 2>/dev/null)" = "$1" ]; then
      mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$engine/status" 2>/dev/null)
      [ -n "$mask" ] && [ $((0x$mask & 0x4002)) -eq $((0x4002)) ] && return 0
    fi
    kill -0 $engine 2>/dev/null || fail "[$what] the program ended before it caught the signals"
    sleep 0.005
  done
  fail "[$what] the program never caught SIGTERM and SIGINT"
}
# signal_and_end <signal> <statuses>: the program ends with one of them.
signal_and_end() {
  kill -"$1" $engine
  wait_for_end $engine || fail "[$what] SIG$1 did not end the program"
  wait $engine
  local rc=$?
  engine=
  case " $2 " in *" $rc "*) ;; *) fail "[$what] SIG$1 ended the program with $rc, not $2" ;; esac
  return 0
}
# fifo_in_place <path>: a FIFO where the file was (the file kept aside).
fifo_in_place() { [ -e "$1" ] && mv "$1" "$1.kept"; mkfifo "$1"; }
put_back() { rm -f "$1"; [ -e "$1.kept" ] && mv "$1.kept" "$1"; return 0; }

# ---- the engine ----
game="$work/game"
mkdir -p "$game/save"
cat >"$work/reads.game" <<GAME
config width=320 height=240 frame_thread=$frame_thread title=k_lumbrane
command 78 regread p0:text:0 p1:text:0 p2:text:0
command 54 saveload p0:text:0 p1:num:0 p2:num:0 p3:num:0 p4:text:0 p5:num:0
var 1100 text = ""
script 0 main.txt
label SYSTEM_START
instr 78
arg 0 text : "HKEY_CURRENT_USER\\\\Software\\\\kl_test"
arg 1 text : "v"
arg 2 text : v:1100
instr 54
arg 0 text : "slot"
arg 2 int : B:1
loop L:-1
wait I:1
endloop
GAME
"$bin/demo/make_demo" "$work/reads.game" "$game" game.zpf >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "the game could not be written"; }
cp "$out/k_lumbrane" "$out/libZTZid.so" "$game/"
head -c 128 /dev/zero >"$game/ztcfg.dat"
head -c 128 /dev/zero >"$game/ztsfs.dat"
echo "not a save" >"$game/save/slot.sd"
printf '[HKEY_CURRENT_USER\\Software\\kl_test]\nv=text\n' >"$registry"
n=0
for fifo in none "$registry" "$game/ztcfg.dat" "$game/ztsfs.dat" "$game/save/slot.sd"; do
  [ "$fifo" = none ] || fifo_in_place "$fifo"
  # As soon as the signals are caught: the run ends before its start-up.
  what="engine, FIFO at ${fifo##*/}, once caught"
  run "$game" k_lumbrane
  wait_caught "$game/k_lumbrane"
  signal_and_end "$(sig_of $n)" "0"
  n=$((n + 1))
  # Past every read: the save is not one (or not there), a fatal error whose
  # dialog is open; the signal ends the failed run.
  what="engine, FIFO at ${fifo##*/}, error dialog open"
  run "$game" k_lumbrane
  find_window "ZE-TAR Debug Info." >/dev/null || fail "[$what] the run did not get past its reads"
  signal_and_end "$(sig_of $n)" "1"
  n=$((n + 1))
  [ "$fifo" = none ] || put_back "$fifo"
done

# ---- ZTFChk ----
chk="$work/checker"
mkdir -p "$chk"
cp "$out/ZTFChk" "$chk/"
echo "listed" >"$chk/a.bin"
printf 'a.bin\t%08X\r\n' "$(python3 -c 'import zlib; print(zlib.crc32(b"listed\n"))')" >"$chk/ztfchk.ini"
head -c 520 /dev/zero >"$chk/ZTFChk.dat"
for fifo in none "$chk/ztfchk.ini" "$chk/ZTFChk.dat" "$chk/a.bin"; do
  [ "$fifo" = none ] || fifo_in_place "$fifo"
  what="ZTFChk, FIFO at ${fifo##*/}, once caught"
  run "$chk" ZTFChk
  wait_caught "$chk/ZTFChk"
  signal_and_end "$(sig_of $n)" "0"
  n=$((n + 1))
  # The check started from the dialog: over by now or still reading, the
  # run ends either way.
  what="ZTFChk, FIFO at ${fifo##*/}, check started"
  run "$chk" ZTFChk
  w=$(find_window "ZTFChkツール") || fail "[$what] the dialog did not appear"
  xdotool windowfocus --sync "$w" 2>/dev/null
  xdotool key --clearmodifiers Return
  signal_and_end "$(sig_of $n)" "0"
  n=$((n + 1))
  [ "$fifo" = none ] || put_back "$fifo"
done

# ---- the updater ----
install="$work/install"
pkg="$work/package"
mkdir -p "$install/pac" "$pkg/data/pac"
echo base >"$install/pac/bn.zpf"
for f in k_lumbrane ZTFChk ztfchk.ini pac/update2.zpf; do echo "new $f" >"$pkg/data/$f"; done
cp "$out/updater" "$pkg/"
printf '[HKEY_CURRENT_USER\\Software\\quillmere\\k_lumbrane]\nDir=%s/\n' "$install" >"$registry"
for fifo in none "$registry" "$pkg/data/k_lumbrane"; do
  [ "$fifo" = none ] || fifo_in_place "$fifo"
  what="updater, FIFO at ${fifo##*/}, once caught"
  run "$pkg" updater
  wait_caught "$pkg/updater"
  # Every question answers No at once: cancelled (0), or a step failed (1).
  signal_and_end "$(sig_of $n)" "0 1"
  n=$((n + 1))
  what="updater, FIFO at ${fifo##*/}, first box open"
  run "$pkg" updater
  if [ "$fifo" = "$registry" ]; then
    # The store reads as empty: not installed.
    find_window "エラー No.1" >/dev/null || fail "[$what] the store's FIFO did not read as no store"
    signal_and_end "$(sig_of $n)" "1"
  elif [ "$fifo" != none ]; then
    # The package's file is not a file: the package is not whole.
    find_window "エラー" >/dev/null || fail "[$what] the package's FIFO was taken for its file"
    signal_and_end "$(sig_of $n)" "1"
  else
    find_window "ケイ・ランブレーン アップデート" >/dev/null || fail "[$what] no question"
    signal_and_end "$(sig_of $n)" "0"
    # Both questions answered: the update is done and its last box open.
    what="updater, last box open"
    run "$pkg" updater
    answer_box "ケイ・ランブレーン アップデート" Return
    answer_box "ケイ・ランブレーン アップデート" Return
    find_window "完了" >/dev/null || fail "[$what] the update did not end"
    signal_and_end "$(sig_of $n)" "0"
  fi
  n=$((n + 1))
  [ "$fifo" = none ] || put_back "$fifo"
done
echo "programs end on signals: ok"
