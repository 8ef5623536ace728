#!/usr/bin/env bash
# Copy and paste through the real X clipboard: text selected in the window
# (through the control socket's select) is what xclip reads, and what xclip
# puts on the clipboard reaches the host with Shift-Ins. Skipped (77) where
# Xvfb or xclip is missing.
# Usage: clipboard_check.sh TAVOTERM CONTROL_SAY DATA_DIR
set -u
tavoterm=$1
say=$2
data=$3
for tool in Xvfb xclip; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done

. "$(dirname "$0")/xvfb_common.sh"

StartXvfb
export DISPLAY=":$display"
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Settings on file (no setup screen); COM1 is a host that greets and then
# keeps what it is sent. (The greeting is spelt otherwise in the command, which
# the status report shows.)
mkdir "$work/home"
cp "$data"/* "$work/home/"
printf '1\r\n2400\r\n0\r\n1\r\n1\r\nAT\r\nATDT\r\n\r\n\r\n' >"$work/home/TAVOTERM.DEF"
TAVOTERM_HOME="$work/home" TAVOTERM_VIDEO=sdl TAVOTERM_CONTROL="$work/control.sock" \
  TAVOTERM_COM1="exec:printf 'alpha one\\r\\nbe\\164a two\\r\\n'; exec cat >'$work/pasted'" \
  "$tavoterm" >"$work/out" 2>"$work/err" &
program=$!

screen_row() {  # the first screen row (1..25) holding $1, or nothing
  "$say" "$work/control.sock" screen 2>/dev/null | grep -n -m1 -- "$1" | cut -d: -f1
}
row=
for _ in $(seq 300); do
  row=$(screen_row "beta two")
  [ -n "$row" ] && break
  sleep 0.05
done
failed=0
if [ -z "$row" ]; then
  echo "the host's text never showed"
  "$say" "$work/control.sock" screen
  failed=1
else
  "$say" "$work/control.sock" "select $row 1 $row 80" >/dev/null
  copied=
  for _ in $(seq 40); do
    copied=$(xclip -o -selection clipboard 2>/dev/null)
    [ "$copied" = "beta two" ] && break
    sleep 0.05
  done
  if [ "$copied" != "beta two" ]; then
    echo "the X clipboard holds '$copied', not the selected 'beta two'"
    failed=1
  fi

  printf 'from X\nsecond line' | xclip -i -selection clipboard
  "$say" "$work/control.sock" "key Shift-Ins" >/dev/null
  got=
  for _ in $(seq 100); do
    got=$(tr '\r' '|' <"$work/pasted" 2>/dev/null)
    [[ "$got" == *"from X|second line"* ]] && break
    sleep 0.05
  done
  if [[ "$got" != *"from X|second line"* ]]; then
    echo "the host got '$got', not the X clipboard's text with CR line ends"
    failed=1
  fi
fi

"$say" "$work/control.sock" "key Alt-X" >/dev/null
for _ in $(seq 100); do
  [ -n "$(screen_row "Exit Tavo-Term now?")" ] && break
  sleep 0.05
done
"$say" "$work/control.sock" "key Y" >/dev/null
for _ in $(seq 200); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    program=
    break
  fi
  sleep 0.05
done
if grep -E "X Error|BadWindow|XIO" "$work/err"; then
  echo "X errors on the program's stderr"
  failed=1
fi
if [ "$failed" != 0 ]; then
  echo "-- program stderr:"
  cat "$work/err"
fi
exit "$failed"
