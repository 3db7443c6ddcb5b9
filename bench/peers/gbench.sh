#!/usr/bin/env bash
# One Google Benchmark case: gbench.sh BINARY FILTER [REPETITIONS]. Prints
# time_ms=<ms>, the median over the repetitions (7 unless given) of the
# benchmark's real time per iteration; Google Benchmark's own iterations make
# every repetition warm.
set -euo pipefail
reps="${3:-7}"
json="$("$1" --benchmark_filter="^$2(/|\$)" --benchmark_repetitions="$reps" \
        --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)"
/usr/bin/python3 -c '
import json, sys
bs = json.loads(sys.stdin.read())["benchmarks"]
b = [x for x in bs if x.get("aggregate_name") == "median"] or bs
b = b[0]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
print("time_ms=%.4f" % (b["real_time"] * scale))' <<<"$json"
