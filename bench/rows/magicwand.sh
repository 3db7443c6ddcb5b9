# Rows of the magic wand (sourced by bench/run.sh).
#
# The connected area of tolerance 20 around (2000, 1500), one thread,
# against OpenCV's floodFill (4-connected, fixed range, mask only, the mask
# preallocated and cleared outside the timing, as ours). Two inputs: the
# photo-like bench picture (a small, ragged area) and smooth ramps (a large
# area of many short runs). The agreement compares the selected pixel sets.
if [ ! -f "$IN/ramps.vlraw" ] || [ "$PEERS/magicwand_inputs.py" -nt "$IN/ramps.vlraw" ]; then
  "$PY" "$PEERS/magicwand_inputs.py" "$IN" || echo "  (could not make the ramps input)"
fi
for img in big ramps; do
  "$VLTOOL" magicwand "$IN/$img.vlraw" "$OUT/wand.png" --x 2000 --y 1500 --tolerance 20 \
    >/dev/null 2>&1 || true
  label="magic wand $img tol 20 1T"
  [ "$img" = big ] && label="magic wand photo (small area) tol 20 1T"
  bench_row "$label" "$BIG_BYTES"
  bench_cmd ours "$VLTOOL" magicwand "$IN/$img.vlraw" "$OUT/wand.png" --x 2000 --y 1500 \
    --tolerance 20 --time --repeat "$BENCH_REPEAT"
  bench_peer both opencv "$PY" "$PEERS/peer.py" cv2 floodfill "$IN/$img.npy" 2000 1500 20 \
    --repeat "$BENCH_REPEAT"
  bench_agree opencv "$(agree_of "$OUT/wand.png" mask -- "$PY" "$PEERS/peer.py" cv2 floodfill "$IN/$img.npy" 2000 1500 20)"
  bench_end
done
