# Rows of the undo store (sourced by bench/run.sh): a layer step of 100
# layers saved and put back (no pixels copied), and an image step of a
# 4000 x 3000 24-bit picture whose snapshot goes to a temporary file, beside
# one Assign of the same bitmap in memory. The memcpy ratio is against the
# picture's bytes, and for the layer step against the 100 layers' pixels,
# which it does not copy.
bench_row "undo layer step 100 layers save+undo" $((100 * 64 * 48 * 3))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_undo" BM_LayerStepSaveAndUndo100
bench_end
for bm in BM_Assign4000x3000 BM_ImageStepSave4000x3000 BM_ImageStepUndo4000x3000; do
  bench_row "undo ${bm#BM_}" $((4000 * 3000 * 3))
  bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_undo" "$bm"
  bench_end
done
