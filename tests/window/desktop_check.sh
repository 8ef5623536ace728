#!/usr/bin/env bash
# The program as a desktop user meets it, under a virtual X server:
# - the window's title names graphics mode and the key back to the text
#   screen, and is plain "TAVO-TERM" again in text mode;
# - with no audio device there is one line saying so on stderr, and none of
#   the sound library's own;
# - a DISPLAY that cannot be opened is said once before running headless,
#   with nothing from other display libraries.
# Skipped (77) where Xvfb is missing.
# Usage: desktop_check.sh TAVOTERM WINDOW_PROBE DATA_DIR
set -u
tavoterm=$1
probe=$2
data=$3
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed: skipped"
  exit 77
fi

. "$(dirname "$0")/xvfb_common.sh"
# print_suppressions=0: LeakSanitizer's tally of suppressed leaks is not the program's stderr.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER XDG_RUNTIME_DIR

failed=0
fail() {
  echo "$*"
  failed=1
}
# Waits up to 10 s for the program to end; sets status to its exit code, or "none".
wait_end() {
  status=none
  for _ in $(seq 200); do
    if ! kill -0 "$program" 2>/dev/null; then
      wait "$program"
      status=$?
      break
    fi
    sleep 0.05
  done
  program=
}

StartXvfb

# The host asks for graphics at once, and leaves it when the probe has seen
# the graphics title.
mkdir "$work/home"
cp "$data"/* "$work/home/"
printf '1\r\n38400\r\n0\r\n0\r\n0\r\nAT\r\nATDT\r\n\r\n\r\n' >"$work/home/TAVOTERM.DEF"
cat >"$work/host.sh" <<EOT
printf '\377\007'
while [ ! -e "$work/back" ]; do sleep 0.05; done
printf '\376\377'
sleep 60
EOT
# An audio device that cannot exist, whatever the machine has.
DISPLAY=":$display" SDL_AUDIODRIVER=alsa AUDIODEV=tavo-no-such-device \
  TAVOTERM_HOME="$work/home" TAVOTERM_VIDEO=sdl TAVOTERM_COM1="exec:sh $work/host.sh" \
  "$tavoterm" >"$work/out" 2>"$work/err" &
program=$!
DISPLAY=":$display" "$probe" \
  "title=TAVO-TERM - graphics (F10: text screen)" "touch=$work/back" "title=TAVO-TERM" ||
  fail "the window's title did not follow the mode (window_probe exit code $?)"
wait_end
[ "$status" = 0 ] || fail "the program ended with exit code $status after its window closed"
[ "$(grep -c 'no sound' "$work/err")" = 1 ] || fail "not one line about the missing sound device"
grep -q '^ALSA lib' "$work/err" && fail "the sound library's own lines reached stderr"
if [ "$failed" != 0 ]; then
  echo "-- program stderr:"
  cat "$work/err"
fi

# A display that is not there.
rm -f "$work/err"
DISPLAY=":$((display + 5000))" TAVOTERM_HOME="$work/home" \
  TAVOTERM_CONTROL="$work/control.sock" TAVOTERM_COM1="exec:sleep 60" \
  "$tavoterm" >"$work/out" 2>"$work/err" &
program=$!
for _ in $(seq 200); do
  [ -S "$work/control.sock" ] && break
  sleep 0.05
done
# (A background job ignores SIGINT; TERM ends the program the same way.)
kill -TERM "$program"
wait_end
[ "$status" = 0 ] || fail "headless after a bad display: exit code $status"
[ "$(grep -c 'cannot open the display DISPLAY=:' "$work/err")" = 1 ] ||
  fail "not one line about the display that cannot be opened"
[ "$(wc -l <"$work/err")" = 1 ] && ! grep -q XDG_RUNTIME_DIR "$work/err" ||
  fail "more than our one line on stderr"
if [ "$failed" != 0 ]; then
  echo "-- program stderr:"
  cat "$work/err"
fi
exit "$failed"
