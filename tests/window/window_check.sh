#!/usr/bin/env bash
# The real window under a virtual X server: after each resize the bars beside
# the picture are black, and closing the window ends the program with exit
# code 0 and no X error on its stderr. Skipped (77) where Xvfb is missing.
# Usage: window_check.sh TAVOTERM WINDOW_PROBE DATA_DIR
set -u
tavoterm=$1
probe=$2
data=$3
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed: skipped"
  exit 77
fi

. "$(dirname "$0")/xvfb_common.sh"

StartXvfb
export DISPLAY=":$display"

# Under AddressSanitizer: leaks in the system's libraries are not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

mkdir "$work/home"
cp "$data"/* "$work/home/"
TAVOTERM_HOME="$work/home" TAVOTERM_VIDEO=sdl TAVOTERM_CONTROL="$work/control.sock" \
  "$tavoterm" >"$work/out" 2>"$work/err" &
program=$!
# The control socket opens once the window is made for good (SDL may replace
# its first X window while it sets up).
for _ in $(seq 200); do
  [ -S "$work/control.sock" ] && break
  sleep 0.05
done

# Wider than 4:3, taller, then wider again: bars at the sides, above and below.
"$probe" 1200x1000 1200x600 600x800
probe_status=$?

status=
for _ in $(seq 200); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    status=$?
    program=
    break
  fi
  sleep 0.05
done

failed=0
if [ "$probe_status" != 0 ]; then
  echo "the window did not look right (window_probe exit code $probe_status)"
  failed=1
fi
if [ -z "$status" ]; then
  echo "the program did not end within 10 s of closing its window"
  failed=1
elif [ "$status" != 0 ]; then
  echo "the program ended with exit code $status"
  failed=1
fi
if grep -E "X Error|BadWindow|XIO" "$work/err"; then
  echo "X errors on the program's stderr"
  failed=1
fi
if [ "$failed" != 0 ]; then
  echo "-- program stderr:"
  cat "$work/err"
fi
exit "$failed"
