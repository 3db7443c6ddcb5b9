# Rows of the view's paint path (sourced by bench/run.sh): one frame of a
# 1920 x 1080 view over a 4000 x 3000 image with three layers, against a
# memcpy of the back buffer (the goal for rfNone at 100 % is within 3x), and
# the plain view of one opaque image at 100 %.
# The memcpy is a peer of each row, alternating with the frames round by
# round like any other peer (one warm memcpy of the back buffer's bytes in
# the same Google Benchmark program), so the ratio to it has its range; the
# last column's single memcpy figure is measured apart, at another moment.
for choice in "100%-one-layer BM_Paint100OneLayer" "100% BM_Paint100" "37% BM_Paint37" "250% BM_Paint250" \
            "37%-lanczos3 BM_Paint37Lanczos3"; do
  label="${choice% *}"
  bm="${choice##* }"
  bench_row "view paint $label 1920x1080" $((1920 * 1080 * 3))
  bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_view" "$bm"
  bench_peer other memcpy "$PEERS/gbench.sh" "$BENCH_BIN/bench_view" BM_ViewMemcpy1080p
  bench_end
done

# The program's own comparison inside one process: frame and memcpy (both
# with the other's traffic in the caches), and one thread against the bands.
{
  echo "View frames and memcpy alternating in one process (bench_view, after its own table):"
  echo
  "$BENCH_BIN/bench_view" --benchmark_filter='^$' 2>/dev/null | sed 's/^/- /'
} >"$OUT/notes_view.md" || true
