#!/usr/bin/env bash
# Set up, build and test everything: the unit and end-to-end tests, the same
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of
# every fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
jobs=$(nproc)
fuzz_seconds=${TAVO_FUZZ_SECONDS:-12}

echo "== layers"
bash "$root/tools/check_layers.sh"

echo "== build (gcc)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
echo "== tests"
(cd "$root/build" && ctest -j "$jobs" --output-on-failure --timeout 300)

echo "== build (clang, sanitizers, fuzzers)"
cmake -S "$root" -B "$root/build-san" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVO_SANITIZE=ON -DTAVO_FUZZ=ON -DTAVO_BENCH=OFF >/dev/null
cmake --build "$root/build-san" -j "$jobs"
echo "== tests under sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-san" && ctest -j "$jobs" --output-on-failure --timeout 600)

echo "== fuzzing (${fuzz_seconds}s each)"
for f in "$root"/build-san/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$root/build-san/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "-- $name"
  # -timeout: an input that hangs fails the run instead of holding it.
  "$f" -max_total_time="$fuzz_seconds" -timeout=60 -print_final_stats=1 "${args[@]}" 2>&1 | tail -n 3
done
echo "== all checks passed"
