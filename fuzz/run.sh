#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, `fuzz` preset), writes the seed corpus
# and runs every target for VL_FUZZ_SECONDS seconds (default 60). Any finding
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${VL_FUZZ_SECONDS:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_all
corpus=build/fuzz/corpus
artifacts=build/fuzz/artifacts   # crashing inputs land here, never in the work tree
mkdir -p "$artifacts"
./build/fuzz/bin/make_seeds "$corpus"
for t in build/fuzz/bin/fuzz_*; do
  name="$(basename "$t")"
  mkdir -p "$corpus/$name"
  echo "== fuzzing $name for ${secs}s"
  "$t" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$corpus/$name" 2>&1 | tail -12
done
