#!/usr/bin/env bash
# Set up, build and run TAVO-TERM (home folder: TAVOTERM_HOME, else ./home).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target tavoterm
export TAVOTERM_HOME=${TAVOTERM_HOME:-$root/home}
mkdir -p "$TAVOTERM_HOME"
# The ready home holds the generated data files; never overwrite a user's own.
for f in MAINFONT.FNT TAVOTERM.LGO; do
  [ -f "$TAVOTERM_HOME/$f" ] || cp "$root/build/home/$f" "$TAVOTERM_HOME/$f"
done
exec "$root/build/app/tavoterm"
