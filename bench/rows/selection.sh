# Rows of the selection (sourced by bench/run.sh): one marching-ants tick on
# a 1920 x 1080 view at 100 % over a 4000 x 3000 image (goal: within 5 ms),
# for a 10,000-point lasso and a magic-wand area; and EndSelect of a
# 10,000-point lasso (goal: within 3x the magic wand filling the same area;
# bench_selection prints both and their ratio).
for choice in "lasso-10k BM_AntsTickLasso" "magic-wand BM_AntsTickMagicWand"; do
  bench_row "selection ants tick ${choice% *} 1920x1080" $((1920 * 1080 * 4))
  bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_selection" "${choice##* }"
  bench_end
done
bench_row "selection EndSelect lasso-10k 4000x3000" $((4000 * 3000 / 8))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_selection" BM_EndSelectVsMagicWand
bench_end
