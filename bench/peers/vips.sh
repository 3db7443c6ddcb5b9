#!/usr/bin/env bash
# One timed libvips operation: vips.sh THREADS <vips operation and arguments>.
# Prints time_ms=<ms> from vips' own progress report ("done in Xs"), which
# covers the evaluation of the pipeline and not the process start.
set -euo pipefail
threads="$1"
shift
out="$(vips --vips-progress --vips-concurrency="$threads" "$@" 2>&1 | tr '\r' '\n')"
secs="$(printf '%s\n' "$out" | sed -n 's/.*done in \([0-9.e+-]*\)s.*/\1/p' | tail -n 1)"
if [ -z "$secs" ]; then
  echo "vips.sh: no timing in: $out" >&2
  exit 1
fi
awk -v s="$secs" 'BEGIN { printf "time_ms=%.3f\n", s * 1000 }'
