# Rows of the anti-aliased drawing service (sourced by bench/run.sh).
#
# 1000 anti-aliased lines of width 3, or 1000 filled ellipses, on a 2000 x 2000
# surface, against Cairo drawing the same shapes straight onto its own 32-bit
# image surface. The time is per 1000 shapes; the bytes are the surface's. The
# agreement compares both pictures of the same shapes in the same colour.
CANVAS_BENCH="$BENCH_BIN/bench_canvas"
for choice in "lines Lines" "ellipses Ellipses"; do
  read -r what case <<<"$choice"
  for bpp in 24 32; do
    bench_row "canvas 1000 $what ${bpp}-bit" $((2000 * 2000 * bpp / 8))
    bench_cmd ours "$PEERS/gbench.sh" "$CANVAS_BENCH" "BM_Service$case/$bpp"
    bench_peer both cairo "$PEERS/gbench.sh" "$CANVAS_BENCH" "BM_Cairo$case"
    bench_agree cairo "$("$CANVAS_BENCH" --agreement="$what/$bpp" 2>&1 || echo "not measured")"
    bench_end
  done
done
