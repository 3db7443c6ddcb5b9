#!/usr/bin/env bash
# One Google Benchmark case: gbench.sh BINARY FILTER. Prints time_ms=<ms>, the
# benchmark's real time per iteration.
set -euo pipefail
json="$("$1" --benchmark_filter="^$2(/|\$)" --benchmark_format=json 2>/dev/null)"
/usr/bin/python3 -c '
import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
print("time_ms=%.4f" % (b["real_time"] * scale))' <<<"$json"
