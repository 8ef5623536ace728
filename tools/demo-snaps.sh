#!/usr/bin/env bash
# Calls the demonstration board with the terminal running headless, through
# its control socket, and leaves a picture of each screen in docs/demo/ (the
# README shows them). The walk is the end-to-end test of the board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/demo}
bash "$root/tools/setup.sh"
echo "tools/demo-snaps.sh: building the test program (tavo_tests, with the terminal and the board)"
echo "that walks the board; the first time this takes several minutes (about 7 on two cores)."
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target tavo_tests
echo "tools/demo-snaps.sh: calling the board and taking the pictures"
mkdir -p "$out"
TAVO_DEMO_SNAPS="$out" "$root/build/tests/tavo_tests" --gtest_filter='DemoTour.*'
# Only the screens the README shows.
find "$out" -name '*.png' ! -name '[0-9][0-9]-*' -delete
ls "$out"
