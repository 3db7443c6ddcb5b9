# Rows of pixel-format conversion (sourced by bench/run.sh).
for t in 1 "$THREADS_ALL"; do
  bench_row "convert vl24RGB -> vl8g ${t}T" "$BIG_BYTES"
  bench_cmd ours "$VLTOOL" convert "$IN/big.vlraw" "$OUT/gray.vlraw" --format vl8g --time
  bench_cmd pillow "$PY" "$PEERS/resize.py" pil gray "$IN/big.npy" "$t"
  bench_cmd vips "$PEERS/vips.sh" "$t" colourspace "$IN/big.v" "$OUT/gray.v" b-w
  bench_cmd opencv "$PY" "$PEERS/resize.py" cv2 gray "$IN/big.npy" "$t"
  bench_end
done
