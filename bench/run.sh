#!/usr/bin/env bash
# bench/run.sh: the pack beside its peers (OpenCV, Pillow, libvips, Cairo,
# pngquant) on the same deterministic inputs, in one run, printed as one
# table and written to bench/RESULTS.md. Not part of test.sh.
#
# How a row is measured: every command is one process that loads its input
# and allocates its output once, makes one warm-up call and then times
# BENCH_REPEAT (at least 7) warm calls, printing their median as
# "time_ms=<ms>" (ours through `vltool --time --repeat N`, the Python peers
# through peers/peer.py, Google Benchmark programs through peers/gbench.sh).
# A row runs its commands BENCH_RUNS times (at least 5) in rounds, ours and
# the peers alternating, the order swapped every other round. Each round
# gives one ratio ours / peer; the table shows the median of those ratios
# with their range, and "no clear difference" when the range crosses 1.0.
#
# Adding rows: put a script in bench/rows/<name>.sh; run.sh sources every
# rows/*.sh in name order. A rows script declares each row like this:
#
#     bench_row "downscale bilinear 1T" "$BIG_BYTES"   # label, bytes for the memcpy ratio
#     bench_cmd ours "$VLTOOL" resample ... --threads 1 --time --repeat "$BENCH_REPEAT"
#     bench_peer same opencv "$PY" "$PEERS/peer.py" cv2 resize ... --threads 1 --repeat "$BENCH_REPEAT"
#     bench_peer choice pillow ...
#     bench_agree opencv "$(agreement text)"
#     bench_end
#
# Peer roles: "same" does the same work (same taps, same sampling), "choice"
# is what a user of that library would call for the job, "both" is both,
# "other" any further peer. bench_agree states how the outputs agree
# (peers/agree.py prints the text). Variables for rows scripts: VLTOOL,
# BENCH_BIN (the bench preset's bin/), IN (inputs: big/small/gray as .vlraw,
# .npy, .png, .v), OUT (scratch), PEERS, PY (/usr/bin/python3), THREADS_ALL
# (physical cores), THREAD_COUNTS ("1 4 all"), BENCH_REPEAT, BIG_BYTES,
# SMALL_BYTES, GRAY_BYTES; agree_of OURS PEER-ARGS... runs a peer once with
# --save and prints the agreement text.
# BENCH_ONLY="resample blur" limits a run to those rows scripts (RESULTS.md
# then holds only them); BENCH_RESULTS=<file> writes the page there instead.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BENCH_RUNS="${BENCH_RUNS:-5}"
[ "$BENCH_RUNS" -ge 5 ] || BENCH_RUNS=5
BENCH_REPEAT="${BENCH_REPEAT:-7}"
RESULTS="${BENCH_RESULTS:-$ROOT/bench/RESULTS.md}"
[ "$BENCH_REPEAT" -ge 7 ] || BENCH_REPEAT=7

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
THREAD_COUNTS="1 4 $THREADS_ALL"
[ "$THREADS_ALL" -gt 4 ] || THREAD_COUNTS="1 $THREADS_ALL"

# The agreement of ours with a peer: agree_of OURS-RESULT [mask] -- PEER-COMMAND...
# (the peer command is run once with --save).
agree_of() {
  local ours="$1" kind=""
  shift
  if [ "$1" = mask ]; then kind=mask; shift; fi
  [ "$1" = -- ] && shift
  rm -f "$OUT/agree.npy"
  if ! "$@" --repeat 7 --save "$OUT/agree.npy" >/dev/null 2>&1 || [ ! -f "$ours" ]; then
    echo "n/a"; return 0
  fi
  "$PY" "$PEERS/agree.py" "$ours" "$OUT/agree.npy" $kind 2>/dev/null | sed -n 's/^agree=//p' || echo "n/a"
}

# --- the row machinery -------------------------------------------------------------------
declare -a ROW_NAMES=() ROW_ROLES=() ROW_CMDS=() TABLE=()
declare -A ROW_AGREE=()
ROW_LABEL="" ROW_BYTES=0
declare -A MEMCPY_MS=()

bench_row() {
  ROW_LABEL="$1"
  ROW_BYTES="$2"
  ROW_NAMES=()
  ROW_ROLES=()
  ROW_CMDS=()
  ROW_AGREE=()
}

bench_cmd() {  # bench_cmd ours CMD... (any other name is a peer of role "other")
  local name="$1"
  shift
  ROW_NAMES+=("$name")
  if [ "$name" = ours ]; then ROW_ROLES+=("ours"); else ROW_ROLES+=("other"); fi
  ROW_CMDS+=("$(printf '%q ' "$@")")
}

bench_peer() {  # bench_peer same|choice|both|other NAME CMD...
  local role="$1" name="$2"
  shift 2
  ROW_NAMES+=("$name")
  ROW_ROLES+=("$role")
  ROW_CMDS+=("$(printf '%q ' "$@")")
}

bench_agree() { ROW_AGREE[$1]="$2"; }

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

# ratio_summary "OURS_1 ... " "PEER_1 ..." -> "median [lo-hi] verdict" of the per-round ratios
ratio_summary() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, " "); split(b, y, " "); m = 0
    for (i = 1; i <= n; i++) if (x[i] + 0 > 0 && y[i] + 0 > 0) r[++m] = x[i] / y[i]
    if (m == 0) { print "n/a"; exit }
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
    med = (m % 2) ? r[(m + 1) / 2] : (r[m / 2] + r[m / 2 + 1]) / 2
    v = (r[1] < 1 && r[m] > 1) ? " no clear difference" : ""
    printf "%.2f [%.2f-%.2f]%s\n", med, r[1], r[m], v }'
}

bench_end() {
  local n=${#ROW_NAMES[@]} i r k
  declare -A samples=()
  for ((r = 0; r < BENCH_RUNS; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$k
      ((r % 2)) && i=$((n - 1 - k))  # every other round the peers go first
      samples[$i]+=" $(time_of "${ROW_CMDS[$i]}")"
    done
  done
  local oursIdx=-1
  for ((i = 0; i < n; i++)); do [ "${ROW_ROLES[$i]}" = ours ] && oursIdx=$i; done
  local oursMs="n/a" oursS=""
  if ((oursIdx >= 0)); then
    oursS="${samples[$oursIdx]}"
    # shellcheck disable=SC2086
    oursMs="$(median $oursS)"
  fi
  # Rounds that failed are dropped pairwise: FAILED reads as 0 in awk.
  local same="- | - | - | -" choice="- | - | - | -" others="" name role ms ratio agree cell
  for ((i = 0; i < n; i++)); do
    role="${ROW_ROLES[$i]}"
    [ "$role" = ours ] && continue
    name="${ROW_NAMES[$i]}"
    # shellcheck disable=SC2086
    ms="$(median ${samples[$i]})"
    ratio="$(ratio_summary "$oursS" "${samples[$i]}")"
    agree="${ROW_AGREE[$name]:--}"
    cell="$name | $ms | $ratio | $agree"
    case "$role" in
      same) same="$cell" ;;
      choice) choice="$cell" ;;
      both) same="$cell"; choice="the same call | | | " ;;
      *) others+="${others:+; }$name $ms ms, ${ratio% no clear difference}" ;;
    esac
  done
  local mc mratio="n/a"
  mc="$(memcpy_ms "$ROW_BYTES")"
  if [ "$oursMs" != "n/a" ] && [ -n "$mc" ]; then mratio="$(awk -v a="$oursMs" -v b="$mc" 'BEGIN{printf "%.1f", a/b}')"; fi
  local line="| $ROW_LABEL | $oursMs | $same | $choice | ${others:--} | $mratio |"
  TABLE+=("$line")
  echo "  $line"
}

# --- rows ---------------------------------------------------------------------------------
LOAD_START="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "== running ($BENCH_RUNS alternating rounds of $BENCH_REPEAT warm calls; threads: $THREAD_COUNTS)"
for rows in "$ROOT"/bench/rows/*.sh; do
  [ -e "$rows" ] || continue
  # BENCH_ONLY="resample blur" runs just those rows scripts.
  if [ -n "${BENCH_ONLY:-}" ] && [[ " $BENCH_ONLY " != *" $(basename "$rows" .sh) "* ]]; then continue; fi
  # shellcheck source=/dev/null
  source "$rows"
done

# --- the table ------------------------------------------------------------------------------
{
  echo "| operation | ours ms | same-work peer | ms | ours / peer [range] | agreement | user's choice | ms | ours / peer [range] | agreement | other peers (ms, ours / peer [range]) | ours / memcpy |"
  echo "|---|---:|---|---:|---|---|---|---:|---|---|---|---:|"
  for line in "${TABLE[@]}"; do echo "$line"; done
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
  echo "load average (1, 5, 15 min) at the start $LOAD_START, at the end $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)."
  echo "The machine is shared: a load near or above the core count means other work ran"
  echo "beside the benchmark, and the ranges below show how much that moved the figures."
  echo
  echo "How it was measured: every figure is warm and in-process. Each command is one"
  echo "process that loads its input and allocates its output once, makes one warm-up call"
  echo "and then times $BENCH_REPEAT calls; its figure is their median (ours: \`vltool --time --repeat\`,"
  echo "the Python peers: \`peers/peer.py\` with OpenCV writing into a preallocated \`dst=\`,"
  echo "libvips through its C API with its operation cache off, Google Benchmark programs:"
  echo "the median of their repetitions). A row runs its commands in $BENCH_RUNS rounds, ours and"
  echo "the peers alternating (the order swapped every other round); \"ms\" is the median over"
  echo "the rounds, and each ratio is the median of the $BENCH_RUNS per-round ratios ours / peer with"
  echo "their range in brackets: below 1.0 ours is faster. A range that crosses 1.0 is marked"
  echo "\"no clear difference\". The same-work peer does the same arithmetic job (the same taps,"
  echo "the same sampling); the user's choice is what a user of that library would call for"
  echo "the job (OpenCV's own kernel size for the sigma, INTER_AREA for downscaling). The"
  echo "agreement column compares our result with that peer's (max difference, PSNR). \"NT\""
  echo "rows give every library N threads (Pillow is single-threaded either way). The memcpy"
  echo "ratio compares with one memcpy of the row's image (for resampling the 4000 x 3000 one)."
  echo
  cat "$OUT/table.md"
  # Rows scripts may leave further tables (quality figures) as $OUT/notes_*.md.
  for notes in "$OUT"/notes_*.md; do [ -e "$notes" ] && { echo; cat "$notes"; }; done
} >"$RESULTS"
echo
echo "== wrote $RESULTS"
