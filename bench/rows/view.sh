# Rows of the view's paint path (sourced by bench/run.sh): one frame of a
# 1920 x 1080 view over a 4000 x 3000 image with three layers, against a
# memcpy of the back buffer (the goal for rfNone at 100 % is within 3x), and
# the plain view of one opaque image at 100 %.
for choice in "100%-one-layer BM_Paint100OneLayer" "100% BM_Paint100" "37% BM_Paint37" "250% BM_Paint250" \
            "37%-lanczos3 BM_Paint37Lanczos3"; do
  label="${choice% *}"
  bm="${choice##* }"
  bench_row "view paint $label 1920x1080" $((1920 * 1080 * 3))
  bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_view" "$bm"
  bench_end
done
