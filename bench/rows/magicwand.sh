# Rows of the magic wand (sourced by bench/run.sh).
#
# The connected area of tolerance 20 around (2000, 1500), one thread,
# against OpenCV's floodFill (4-connected, fixed range, mask only). Two
# inputs: the photo-like bench picture (a small, ragged area) and smooth
# ramps (a large area of many short runs). Before the timed runs our mask is
# compared pixel for pixel with OpenCV's; the verdict goes into the label.

if [ ! -f "$IN/ramps.vlraw" ] || [ "$PEERS/magicwand_inputs.py" -nt "$IN/ramps.vlraw" ]; then
  "$PY" "$PEERS/magicwand_inputs.py" "$IN" || echo "  (could not make the ramps input)"
fi
for img in big ramps; do
  same="n/a"
  if "$VLTOOL" magicwand "$IN/$img.vlraw" "$OUT/wand_$img.png" --x 2000 --y 1500 \
       --tolerance 20 >/dev/null 2>&1; then
    same="$("$PY" "$PEERS/magicwand_opencv.py" "$IN/$img.npy" 2000 1500 20 "$OUT/wand_$img.png" |
            sed -n 's/^same=//p')" || same="n/a"
  fi
  label="magic wand $img tol 20 1T (same pixels as OpenCV: ${same:-n/a})"
  [ "$img" = big ] && label="magic wand photo tol 20 1T (same pixels as OpenCV: ${same:-n/a})"
  bench_row "$label" "$BIG_BYTES"
  bench_cmd ours "$VLTOOL" magicwand "$IN/$img.vlraw" "$OUT/wand.png" --x 2000 --y 1500 \
    --tolerance 20 --time
  bench_cmd opencv "$PY" "$PEERS/magicwand_opencv.py" "$IN/$img.npy" 2000 1500 20
  bench_end
done
