#!/usr/bin/env bash
# cmake --install into a temporary prefix: the programs, the data files, the
# manual page and the desktop entry with its icon are in place; the installed
# program started as the desktop entry starts it, from another folder, keeps
# its files in ~/.local/share/tavoterm (made, with the data files copied in);
# started from a shell it keeps to the current directory.
# Usage: install_check.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
program=
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "$*"
  failed=1
}

# The sanitizers' settings pass through the clean environment below.
sanitizer_env=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && sanitizer_env+=("$v=${!v}")
done

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "cmake --install failed"
  exit 1
fi
for f in bin/tavoterm bin/tavo-demohost bin/tavo-export share/tavoterm/MAINFONT.FNT \
  share/tavoterm/TAVOTERM.LGO share/man/man1/tavoterm.1 share/applications/tavoterm.desktop \
  share/icons/hicolor/scalable/apps/tavoterm.svg; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done
entry=$prefix/share/applications/tavoterm.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$(sed -n 's/^Icon=//p' "$entry")" = tavoterm ] || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/tavoterm.1" 2>&1)
  [ -z "$warnings" ] || fail "the manual page: $warnings"
fi

# As the desktop menu starts it: the Exec line, the installed programs on the
# PATH, from a folder that is not the program's.
mkdir -p "$work/user" "$work/elsewhere"
menu_home=$work/user/.local/share/tavoterm
(cd "$work/elsewhere" && exec env -i HOME="$work/user" PATH="$prefix/bin:/usr/bin:/bin" \
  TAVOTERM_VIDEO=headless "${sanitizer_env[@]}" $exec_line \
  >"$work/out" 2>"$work/err") &
program=$!
# The macro file is made once the font has opened: start-up got that far.
for _ in $(seq 200); do
  [ -f "$menu_home/TAVOTERM.MCO" ] && break
  sleep 0.05
done
[ -f "$menu_home/TAVOTERM.MCO" ] || fail "started from the menu, the program made no $menu_home/TAVOTERM.MCO"
kill -TERM "$program"  # (a background job ignores SIGINT)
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
[ "$status" = 0 ] || fail "started from the menu: exit code $status"
for f in MAINFONT.FNT TAVOTERM.LGO; do
  cmp -s "$prefix/share/tavoterm/$f" "$menu_home/$f" || fail "$f was not copied into $menu_home"
done
[ -z "$(ls -A "$work/elsewhere")" ] || fail "started from the menu, it wrote into the folder it was started in"

# From a shell: the current directory is the home, as ever; without the data
# files there the program says so and ends.
rm -rf "$work/user"
mkdir -p "$work/user"
(cd "$work/elsewhere" && exec env -i HOME="$work/user" PATH="$prefix/bin:/usr/bin:/bin" \
  TAVOTERM_VIDEO=headless "${sanitizer_env[@]}" tavoterm \
  >"$work/out" 2>"$work/err")
status=$?
[ "$status" = 0 ] || fail "started from a shell without the data files: exit code $status"
grep -q "MAINFONT.FNT not found" "$work/out" || fail "started from a shell, it did not look in the current directory"
[ ! -e "$menu_home" ] || fail "started from a shell, it used the menu's folder"

if [ "$failed" != 0 ]; then
  echo "-- stdout:"
  cat "$work/out"
  echo "-- stderr:"
  cat "$work/err"
fi
exit "$failed"
