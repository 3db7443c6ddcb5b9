# Rows of image rotation (sourced by bench/run.sh): 30 degrees on the
# 4000 x 3000 picture, bilinear and bicubic, against OpenCV's warpAffine with
# the same output size and interpolation, single-threaded and all-threads.
for t in 1 "$THREADS_ALL"; do
  for choice in "bilinear linear" "bicubic cubic"; do
    read -r ours cvf <<<"$choice"
    bench_row "rotate 30 deg $ours ${t}T" "$BIG_BYTES"
    bench_cmd ours "$VLTOOL" rotate "$IN/big.vlraw" "$OUT/rot.vlraw" --angle 30 --quality "$ours" \
      --threads "$t" --time
    bench_cmd opencv "$PY" "$PEERS/rotate.py" "$IN/big.npy" 30 "$cvf" "$t"
    bench_end
  done
done
bench_row "rotate 90 deg (exact transpose)" "$BIG_BYTES"
bench_cmd ours "$VLTOOL" rotate "$IN/big.vlraw" "$OUT/rot.vlraw" --angle 90 --quality plain --time
bench_cmd opencv "$PY" "$PEERS/rotate90.py" "$IN/big.npy"
bench_end
