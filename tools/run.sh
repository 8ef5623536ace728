#!/usr/bin/env bash
# Set up, build and run TAVO-TERM (home folder: TAVOTERM_HOME, else ./home),
# with the bundled demonstration board listening on 127.0.0.1:2323 (the first
# entry of the dialing directory) while the terminal runs.
# TAVO_DEMO_PORT changes the board's port; TAVO_DEMO=0 leaves the board out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
# The program, the board and the tools the README names (tavo-export, gfxscene, iconenc).
targets=(tavoterm tavo-demohost tavo-export gfxscene iconenc)
if [ ! -x "$root/build/app/tavoterm" ]; then
  echo "tools/run.sh: building TAVO-TERM, its demonstration board and tools for the first time;"
  echo "this takes a few minutes (about 4 on two cores), later runs only build what changed."
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target "${targets[@]}"
export TAVOTERM_HOME=${TAVOTERM_HOME:-$root/home}
mkdir -p "$TAVOTERM_HOME"
# The ready home holds the generated data files; never overwrite a user's own.
for f in MAINFONT.FNT TAVOTERM.LGO; do
  [ -f "$TAVOTERM_HOME/$f" ] || cp "$root/build/home/$f" "$TAVOTERM_HOME/$f"
done

# Without a display the window cannot open: say so rather than run with
# nothing to see.
if [ -z "${TAVOTERM_VIDEO:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOT'
tools/run.sh: there is no display (DISPLAY and WAYLAND_DISPLAY are empty), so
TAVO-TERM cannot open its window. Run it on a desktop, through "ssh -X", or
under a virtual display:  xvfb-run -a tools/run.sh
To run it without a window and drive it through its control socket instead:
  TAVOTERM_VIDEO=headless TAVOTERM_CONTROL=/tmp/tavo.sock tools/run.sh
(see "The control socket" in the README).
EOT
  exit 1
fi

board=
if [ "${TAVO_DEMO:-1}" != 0 ]; then
  log="$TAVOTERM_HOME/demohost.log"
  "$root/build/demohost/tavo-demohost" --port "${TAVO_DEMO_PORT:-2323}" >"$log" 2>&1 &
  board=$!
  # The board goes when the terminal goes, however it ends.
  trap 'kill "$board" 2>/dev/null; wait "$board" 2>/dev/null || true' EXIT
  sleep 0.3
  if ! kill -0 "$board" 2>/dev/null; then
    echo "The demonstration board did not start (see $log); the terminal runs without it."
    board=
  fi
fi
"$root/build/app/tavoterm"
