# Rows of the Gaussian blur (sourced by bench/run.sh).
#
# The 4000 x 3000 picture and its gray twin at radius 2, 10 and 30 (30 at
# one thread only: its peers take seconds a call), against OpenCV's
# GaussianBlur: with the same taps and replicated edges (the same work), and
# with the kernel size OpenCV picks for the sigma and its default edges (what
# its users call). The blur reads and writes the image twice (rows, then
# columns), so the memcpy column compares with two memcpy passes.
for img in big gray; do
  bytes="$BIG_BYTES"
  kind="24-bit"
  if [ "$img" = gray ]; then bytes="$GRAY_BYTES"; kind="8-bit"; fi
  for r in 2 10 30; do
    for t in $THREAD_COUNTS; do
      [ "$r" = 30 ] && [ "$t" != 1 ] && continue
      "$VLTOOL" blur "$IN/$img.vlraw" "$OUT/blur.png" --radius "$r" --threads "$t" >/dev/null 2>&1 || true
      bench_row "gaussian blur r=$r $kind ${t}T" $((bytes * 2))
      bench_cmd ours "$VLTOOL" blur "$IN/$img.vlraw" "$OUT/blur.vlraw" --radius "$r" --threads "$t" \
        --time --repeat "$BENCH_REPEAT"
      bench_peer same opencv "$PY" "$PEERS/peer.py" cv2 blur "$IN/$img.npy" "$r" same --threads "$t" \
        --repeat "$BENCH_REPEAT"
      bench_peer choice opencv-default "$PY" "$PEERS/peer.py" cv2 blur "$IN/$img.npy" "$r" default \
        --threads "$t" --repeat "$BENCH_REPEAT"
      bench_agree opencv "$(agree_of "$OUT/blur.png" -- "$PY" "$PEERS/peer.py" cv2 blur "$IN/$img.npy" "$r" same --threads "$t")"
      bench_agree opencv-default "$(agree_of "$OUT/blur.png" -- "$PY" "$PEERS/peer.py" cv2 blur "$IN/$img.npy" "$r" default --threads "$t")"
      bench_end
    done
  done
done
