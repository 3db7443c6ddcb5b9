#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, `fuzz` preset), writes the seed corpus
# and runs every target for VL_FUZZ_SECONDS seconds (default 60), up to
# VL_FUZZ_JOBS targets at once (default 2, at most 4). VL_FUZZ_TARGETS limits
# the run to the named targets. Every sanitizer finding is fatal: the report
# is printed whole, the input is kept under build/fuzz/artifacts, and the run
# fails. Each target runs with a memory limit (VL_FUZZ_RSS_MB, default 2048;
# a single allocation beyond VL_FUZZ_MALLOC_MB, default 1024, is a finding
# too: a small input must not cost what it claims).
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${VL_FUZZ_SECONDS:-60}"
jobs="${VL_FUZZ_JOBS:-2}"
(( jobs > 4 )) && jobs=4
(( jobs < 1 )) && jobs=1
rss="${VL_FUZZ_RSS_MB:-2048}"
mal="${VL_FUZZ_MALLOC_MB:-1024}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_all
corpus=build/fuzz/corpus
artifacts=build/fuzz/artifacts   # crashing inputs land here, never in the work tree
logs=build/fuzz/logs
mkdir -p "$artifacts" "$logs"
./build/fuzz/bin/make_seeds "$corpus"
# Findings of undefined behaviour and of leaks stop the target too.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:${LSAN_OPTIONS:-}"

targets=()
for t in build/fuzz/bin/fuzz_*; do
  name="$(basename "$t")"
  if [[ -n "${VL_FUZZ_TARGETS:-}" && " ${VL_FUZZ_TARGETS} " != *" $name "* ]]; then continue; fi
  targets+=("$name")
done

run_one() {
  local name="$1" log="$logs/$1.log"
  local status=0
  mkdir -p "$corpus/$name"
  "build/fuzz/bin/$name" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
    -rss_limit_mb="$rss" -malloc_limit_mb="$mal" -timeout=60 \
    -artifact_prefix="$artifacts/$name-" "$corpus/$name" >"$log" 2>&1 || status=$?
  echo "$status" >"$logs/$1.rc"
}

failed=()
running=0
for name in "${targets[@]}"; do
  echo "== fuzzing $name for ${secs}s"
  rm -f "$logs/$name.rc"
  run_one "$name" &
  running=$((running + 1))
  if (( running >= jobs )); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for name in "${targets[@]}"; do
  status="$(cat "$logs/$name.rc" 2>/dev/null || echo 99)"
  log="$logs/$name.log"
  # A finding is a failing exit or any sanitizer report in the log, even one
  # that let the target go on.
  if (( status != 0 )) || grep -qE "runtime error|Sanitizer|ERROR: libFuzzer" "$log"; then
    echo "!! $name: finding (exit $status); the whole report:"
    cat "$log"
    failed+=("$name")
  else
    execs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)"
    cov="$(grep -E 'DONE' "$log" | grep -oE 'cov: [0-9]+ ft: [0-9]+' | tail -1 || true)"
    echo "ok $name: executions ${execs:-?}, ${cov:-coverage ?}"
  fi
done
if (( ${#failed[@]} > 0 )); then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no findings"
