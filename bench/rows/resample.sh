# Rows of scaled drawing and resampling (sourced by bench/run.sh).
#
# Downscaling 4000 x 3000 -> 1000 x 750 is compared with the antialiasing
# peers (Pillow's resize, libvips' reduce) and the box-like reduction with
# OpenCV's INTER_AREA; upscaling 1000 x 750 -> 4000 x 3000 with OpenCV's
# resize of the same filter (Lanczos3 against INTER_LANCZOS4).

for t in 1 "$THREADS_ALL"; do
  # filter: ours pillow vips opencv
  for choice in "nearest box nearest area" "bilinear bilinear linear -" "bicubic bicubic cubic -" \
              "lanczos3 lanczos lanczos3 -"; do
    read -r ours pil vipsk cvf <<<"$choice"
    label="downscale $ours"
    [ "$ours" = nearest ] && label="downscale box (rfNearest)"
    bench_row "$label ${t}T" "$BIG_BYTES"
    bench_cmd ours "$VLTOOL" resample "$IN/big.vlraw" "$OUT/down.vlraw" --size 1000x750 \
      --filter "$ours" --threads "$t" --time
    bench_cmd pillow "$PY" "$PEERS/resize.py" pil resize "$IN/big.npy" 1000 750 "$pil" "$t"
    if [ "$ours" = nearest ]; then  # libvips' box filter is shrink
      bench_cmd vips "$PEERS/vips.sh" "$t" shrink "$IN/big.v" "$OUT/down.v" 4 4
    else
      bench_cmd vips "$PEERS/vips.sh" "$t" reduce "$IN/big.v" "$OUT/down.v" 4 4 --kernel "$vipsk"
    fi
    [ "$cvf" = - ] || bench_cmd opencv "$PY" "$PEERS/resize.py" cv2 resize "$IN/big.npy" 1000 750 "$cvf" "$t"
    bench_end
  done
  for choice in "none nearest" "bilinear bilinear" "bicubic bicubic" "lanczos3 lanczos"; do
    read -r ours cvf <<<"$choice"
    bench_row "upscale $ours ${t}T" "$BIG_BYTES"  # the 4000 x 3000 result
    bench_cmd ours "$VLTOOL" resample "$IN/small.vlraw" "$OUT/up.vlraw" --size 4000x3000 \
      --filter "$ours" --threads "$t" --time
    bench_cmd opencv "$PY" "$PEERS/resize.py" cv2 resize "$IN/small.npy" 4000 3000 "$cvf" "$t"
    bench_end
  done
done

# The paint path: a 100 % draw of a 1920 x 1080 region into the back buffer,
# against a memcpy of the same bytes (the goal is within 2x).
bench_row "draw 100% 1920x1080 (nearest)" $((1920 * 1080 * 3))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_resample" BM_Draw100
bench_cmd memcpy-1080p "$PEERS/gbench.sh" "$BENCH_BIN/bench_resample" BM_Memcpy1080p
bench_end
bench_row "draw 150% 1920x1080 (nearest)" $((1920 * 1080 * 3))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_resample" BM_Draw150
bench_end
