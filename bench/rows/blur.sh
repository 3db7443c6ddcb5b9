# Rows of the Gaussian blur (sourced by bench/run.sh).
#
# The 4000 x 3000 picture and its gray twin at radius 2, 10 and 30, one
# thread, against OpenCV's GaussianBlur with the same taps and replicated
# edges. The blur reads and writes the image twice (rows, then columns), so
# the memcpy column compares with two memcpy passes. Before the timed runs
# one blur of each kind is compared with OpenCV's; the largest channel
# difference goes into the row's label.

for img in big gray; do
  bytes="$BIG_BYTES"
  kind="24-bit"
  if [ "$img" = gray ]; then bytes="$GRAY_BYTES"; kind="8-bit"; fi
  for r in 2 10 30; do
    diff="n/a"
    if "$VLTOOL" blur "$IN/$img.vlraw" "$OUT/blur_$img.png" --radius "$r" >/dev/null 2>&1; then
      diff="$("$PY" "$PEERS/blur_opencv.py" "$IN/$img.npy" "$r" 1 "$OUT/blur_$img.png" |
              sed -n 's/^maxdiff=//p')" || diff="n/a"
    fi
    bench_row "gaussian blur r=$r $kind 1T (max diff vs OpenCV ${diff:-n/a})" $((bytes * 2))
    bench_cmd ours "$VLTOOL" blur "$IN/$img.vlraw" "$OUT/blur.vlraw" --radius "$r" --time
    bench_cmd opencv "$PY" "$PEERS/blur_opencv.py" "$IN/$img.npy" "$r" 1
    bench_end
  done
done
