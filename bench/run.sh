#!/usr/bin/env bash
# bench/run.sh: the pack beside its peers (OpenCV, Pillow, libvips, pngquant)
# on the same deterministic inputs, in one run, printed as one table and
# written to bench/RESULTS.md. Not part of test.sh; it takes a few minutes.
#
# Adding rows: put a script in bench/rows/<name>.sh; run.sh sources every
# rows/*.sh in name order, so no edit here is needed. A rows script declares
# each row like this:
#
#     bench_row "downscale lanczos3 1T" "$BIG_BYTES"       # label, bytes for the memcpy ratio
#     bench_cmd ours   "$VLTOOL" resample "$IN/big.vlraw" "$OUT/o.vlraw" --size 1000x750 \
#                      --filter lanczos3 --threads 1 --time
#     bench_cmd pillow "$PY" "$PEERS/resize.py" pil resize "$IN/big.npy" 1000 750 lanczos 1
#     bench_end
#
# The first command of a row is ours; every command must print a line
# "time_ms=<ms>" (stdout or stderr) with the in-process time of the work.
# bench_end runs all commands of the row alternately, BENCH_RUNS times (at
# least 5), and records the medians. Variables for rows scripts:
#   VLTOOL, BENCH_BIN (the bench preset's bin/), IN (inputs: big/small/gray as
#   .vlraw, .npy, .png, .v), OUT (scratch), PEERS, PY (/usr/bin/python3),
#   THREADS_ALL (physical cores), BIG_BYTES, SMALL_BYTES, GRAY_BYTES.
# BENCH_ONLY="resample blur" limits a run to those rows scripts (RESULTS.md
# then holds only them); BENCH_RUNS=N takes more runs per median.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BENCH_RUNS="${BENCH_RUNS:-5}"
[ "$BENCH_RUNS" -ge 5 ] || BENCH_RUNS=5

# --- peers ---------------------------------------------------------------------------
PY=/usr/bin/python3   # Debian's modules live here, whatever python3 is first on PATH
if ! "$PY" -c 'import cv2, PIL, numpy' 2>/dev/null || ! command -v vips >/dev/null ||
   ! command -v pngquant >/dev/null; then
  echo "== installing the peers"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y --no-install-recommends python3-opencv python3-pil python3-numpy \
    libvips-tools pngquant >/dev/null
fi

# --- build ---------------------------------------------------------------------------
# BENCH_PREBUILT=<dir> measures binaries built elsewhere (vltool and the
# bench programs) instead of building the bench preset.
if [ -n "${BENCH_PREBUILT:-}" ]; then
  BENCH_BIN="$BENCH_PREBUILT"
else
  echo "== building the bench preset"
  cmake --preset bench >/dev/null
  # Keep going past a broken target: rows whose programs are missing show n/a.
  if ! cmake --build --preset bench -j "$(nproc)" -- -k 0 >"$ROOT/build/bench/build.log" 2>&1; then
    echo "   (some targets failed to build; see build/bench/build.log)"
  fi
  BENCH_BIN="$ROOT/build/bench/bin"
fi
VLTOOL="$BENCH_BIN/vltool"
if [ ! -x "$VLTOOL" ]; then
  echo "bench/run.sh: $VLTOOL was not built" >&2
  tail -n 30 "$ROOT/build/bench/build.log" >&2 || true
  exit 1
fi
PEERS="$ROOT/bench/peers"

# --- inputs ----------------------------------------------------------------------------
IN="$ROOT/build/bench/inputs"
if [ ! -f "$IN/big.v" ] || [ "$PEERS/make_inputs.py" -nt "$IN/big.v" ]; then
  echo "== making the inputs"
  "$PY" "$PEERS/make_inputs.py" "$IN"
fi
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
BIG_BYTES=$((4000 * 3000 * 3))
SMALL_BYTES=$((1000 * 750 * 3))
GRAY_BYTES=$((4000 * 3000))
THREADS_ALL="$(lscpu -p=core,socket 2>/dev/null | grep -v '^#' | sort -u | wc -l)"
[ "$THREADS_ALL" -ge 1 ] || THREADS_ALL="$(nproc)"

# --- the row machinery -------------------------------------------------------------------
declare -a ROW_NAMES=() ROW_CMDS=() TABLE=() PEER_SEEN=()
ROW_LABEL="" ROW_BYTES=0
declare -A MEMCPY_MS=()

bench_row() {
  ROW_LABEL="$1"
  ROW_BYTES="$2"
  ROW_NAMES=()
  ROW_CMDS=()
}

bench_cmd() {
  local name="$1"
  shift
  ROW_NAMES+=("$name")
  ROW_CMDS+=("$(printf '%q ' "$@")")
  local seen
  for seen in "${PEER_SEEN[@]:-}"; do [ "$seen" = "$name" ] && return 0; done
  [ "$name" = "ours" ] || PEER_SEEN+=("$name")
}

time_of() {  # runs one command, prints its time_ms value
  local out
  out="$(eval "$1" 2>&1)" || { echo "FAILED"; return 0; }
  printf '%s\n' "$out" | sed -n 's/.*time_ms=\([0-9.]*\).*/\1/p' | tail -n 1
}

median() { printf '%s\n' "$@" | { grep -v -e FAILED -e '^$' || true; } | sort -g | awk '{ a[NR] = $1 } END {
  if (NR == 0) print "n/a"; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

memcpy_ms() {
  local bytes="$1"
  if [ -z "${MEMCPY_MS[$bytes]:-}" ]; then
    MEMCPY_MS[$bytes]="$(time_of "$(printf '%q ' "$PY" "$PEERS/memcpy.py" "$bytes")")"
  fi
  echo "${MEMCPY_MS[$bytes]}"
}

bench_end() {
  local n=${#ROW_NAMES[@]} i r
  declare -A samples=()
  for ((r = 0; r < BENCH_RUNS; r++)); do
    for ((i = 0; i < n; i++)); do samples[$i]+=" $(time_of "${ROW_CMDS[$i]}")"; done
  done
  local line="$ROW_LABEL" best="" oursMs="" name ms
  for ((i = 0; i < n; i++)); do
    # shellcheck disable=SC2086
    ms="$(median ${samples[$i]})"
    name="${ROW_NAMES[$i]}"
    line+="|$name=$ms"
    if [ "$name" = "ours" ]; then oursMs="$ms"
    elif [ "$ms" != "n/a" ] && { [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN{exit !(a<b)}'; }; then
      best="$ms"
    fi
  done
  local mc ratio="n/a" mratio="n/a"
  mc="$(memcpy_ms "$ROW_BYTES")"
  if [ -n "$best" ] && [ "$oursMs" != "n/a" ]; then ratio="$(awk -v a="$oursMs" -v b="$best" 'BEGIN{printf "%.2f", a/b}')"; fi
  if [ "$oursMs" != "n/a" ] && [ -n "$mc" ]; then mratio="$(awk -v a="$oursMs" -v b="$mc" 'BEGIN{printf "%.1f", a/b}')"; fi
  line+="|__ratio=$ratio|__memcpy=$mratio"
  TABLE+=("$line")
  echo "  $line"
}

# --- rows ---------------------------------------------------------------------------------
LOAD_START="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "== running (medians of $BENCH_RUNS, alternating; threads: 1 and $THREADS_ALL)"
for rows in "$ROOT"/bench/rows/*.sh; do
  [ -e "$rows" ] || continue
  # BENCH_ONLY="resample blur" runs just those rows scripts.
  if [ -n "${BENCH_ONLY:-}" ] && [[ " $BENCH_ONLY " != *" $(basename "$rows" .sh) "* ]]; then continue; fi
  # shellcheck source=/dev/null
  source "$rows"
done

# --- the table ------------------------------------------------------------------------------
field() {  # field LINE NAME -> value or "-"
  local f
  IFS='|' read -ra f <<<"$1"
  for x in "${f[@]:1}"; do [ "${x%%=*}" = "$2" ] && { echo "${x#*=}"; return; }; done
  echo "-"
}
header="| operation | ours ms |"
sep="|---|---:|"
for p in "${PEER_SEEN[@]}"; do header+=" $p ms |"; sep+="---:|"; done
header+=" ours / best peer | ours / memcpy |"
sep+="---:|---:|"
{
  echo "$header"
  echo "$sep"
  for line in "${TABLE[@]}"; do
    row="| ${line%%|*} | $(field "$line" ours) |"
    for p in "${PEER_SEEN[@]}"; do row+=" $(field "$line" "$p") |"; done
    row+=" $(field "$line" __ratio) | $(field "$line" __memcpy) |"
    echo "$row"
  done
} >"$OUT/table.md"
echo
cat "$OUT/table.md"

cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); replaced on every run."
  echo
  echo "Machine: ${cpu:-unknown CPU}, $THREADS_ALL physical cores, $(nproc) logical processors;"
  echo "load average at the start $LOAD_START, at the end $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)."
  echo "Medians of $BENCH_RUNS alternating runs; times are in-process (the operation alone, no"
  echo "file I/O or start-up). \"1T\" rows run everything single-threaded, \"${THREADS_ALL}T\" rows give"
  echo "every library $THREADS_ALL threads (Pillow is single-threaded either way). The memcpy ratio"
  echo "compares with one memcpy of the row's image (for resampling the 4000 x 3000 one, input or result)."
  echo
  cat "$OUT/table.md"
  # Rows scripts may leave further tables (quality figures) as $OUT/notes_*.md.
  for notes in "$OUT"/notes_*.md; do [ -e "$notes" ] && { echo; cat "$notes"; }; done
} >"$ROOT/bench/RESULTS.md"
echo
echo "== wrote bench/RESULTS.md"
