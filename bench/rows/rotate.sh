# Rows of image rotation (sourced by bench/run.sh): 30 degrees on the
# 4000 x 3000 picture, bilinear and bicubic, against OpenCV's warpAffine with
# the same output size, centre and interpolation; and the exact quarter turn
# against cv2.rotate (both single-threaded copies).
for t in $THREAD_COUNTS; do
  for choice in "bilinear linear" "bicubic cubic"; do
    read -r ours cvf <<<"$choice"
    "$VLTOOL" rotate "$IN/big.vlraw" "$OUT/rot.png" --angle 30 --quality "$ours" --threads "$t" \
      >/dev/null 2>&1 || true
    bench_row "rotate 30 deg $ours ${t}T" "$BIG_BYTES"
    bench_cmd ours "$VLTOOL" rotate "$IN/big.vlraw" "$OUT/rot.vlraw" --angle 30 --quality "$ours" \
      --threads "$t" --time --repeat "$BENCH_REPEAT"
    bench_peer both opencv "$PY" "$PEERS/peer.py" cv2 rotate "$IN/big.npy" 30 "$cvf" --threads "$t" \
      --repeat "$BENCH_REPEAT"
    bench_agree opencv "$(agree_of "$OUT/rot.png" -- "$PY" "$PEERS/peer.py" cv2 rotate "$IN/big.npy" 30 "$cvf" --threads "$t")"
    bench_end
  done
done
"$VLTOOL" rotate "$IN/big.vlraw" "$OUT/rot90.png" --angle 90 --quality plain >/dev/null 2>&1 || true
bench_row "rotate 90 deg (exact transpose) 1T" "$BIG_BYTES"
bench_cmd ours "$VLTOOL" rotate "$IN/big.vlraw" "$OUT/rot.vlraw" --angle 90 --quality plain --threads 1 \
  --time --repeat "$BENCH_REPEAT"
bench_peer both opencv "$PY" "$PEERS/peer.py" cv2 rotate90 "$IN/big.npy" --threads 1 --repeat "$BENCH_REPEAT"
bench_agree opencv "$(agree_of "$OUT/rot90.png" -- "$PY" "$PEERS/peer.py" cv2 rotate90 "$IN/big.npy")"
bench_end
