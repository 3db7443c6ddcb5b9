# Rows of scaled drawing and resampling (sourced by bench/run.sh).
#
# Downscaling 4000 x 3000 -> 1000 x 750: the user's choice is OpenCV's
# INTER_AREA (its advice for shrinking); our bilinear and bicubic shrink by
# averaging the covered area, the same work as INTER_AREA (the agreement
# column shows identical bytes). The box reduction (rfNearest) averages a
# box of the same width at another phase, so INTER_AREA is only the user's
# choice there. Pillow's resize and libvips' reduce / shrink are further
# peers.
# Upscaling 1000 x 750 -> 4000 x 3000 against OpenCV's resize of the same
# filter (Lanczos3 against INTER_LANCZOS4).
for t in $THREAD_COUNTS; do
  # filter: ours pillow vips-kernel opencv-same
  for choice in "nearest box - choice" "bilinear bilinear linear area" "bicubic bicubic cubic area" \
              "lanczos3 lanczos lanczos3 -"; do
    read -r ours pil vipsk cvf <<<"$choice"
    label="downscale $ours"
    [ "$ours" = nearest ] && label="downscale box (rfNearest)"
    "$VLTOOL" resample "$IN/big.vlraw" "$OUT/down.png" --size 1000x750 --filter "$ours" \
      --threads "$t" >/dev/null 2>&1 || true
    bench_row "$label ${t}T" "$BIG_BYTES"
    bench_cmd ours "$VLTOOL" resample "$IN/big.vlraw" "$OUT/down.vlraw" --size 1000x750 \
      --filter "$ours" --threads "$t" --time --repeat "$BENCH_REPEAT"
    if [ "$cvf" = area ]; then
      bench_peer both opencv-area "$PY" "$PEERS/peer.py" cv2 resize "$IN/big.npy" 1000 750 area \
        --threads "$t" --repeat "$BENCH_REPEAT"
      bench_agree opencv-area "$(agree_of "$OUT/down.png" -- "$PY" "$PEERS/peer.py" cv2 resize "$IN/big.npy" 1000 750 area --threads "$t")"
    else  # the user's choice only
      bench_peer choice opencv-area "$PY" "$PEERS/peer.py" cv2 resize "$IN/big.npy" 1000 750 area \
        --threads "$t" --repeat "$BENCH_REPEAT"
      bench_agree opencv-area "$(agree_of "$OUT/down.png" -- "$PY" "$PEERS/peer.py" cv2 resize "$IN/big.npy" 1000 750 area --threads "$t")"
    fi
    bench_peer other pillow "$PY" "$PEERS/peer.py" pil resize "$IN/big.npy" 1000 750 "$pil" \
      --repeat "$BENCH_REPEAT"
    if [ "$vipsk" = - ]; then  # libvips' box filter is shrink
      bench_peer other vips "$PY" "$PEERS/peer.py" vips shrink "$IN/big.npy" 4 --threads "$t" \
        --repeat "$BENCH_REPEAT"
    else
      bench_peer other vips "$PY" "$PEERS/peer.py" vips reduce "$IN/big.npy" 4 "$vipsk" --threads "$t" \
        --repeat "$BENCH_REPEAT"
    fi
    bench_end
  done
  for choice in "none nearest" "bilinear linear" "bicubic cubic" "lanczos3 lanczos"; do
    read -r ours cvf <<<"$choice"
    "$VLTOOL" resample "$IN/small.vlraw" "$OUT/up.png" --size 4000x3000 --filter "$ours" \
      --threads "$t" >/dev/null 2>&1 || true
    bench_row "upscale $ours ${t}T" "$BIG_BYTES"  # the 4000 x 3000 result
    bench_cmd ours "$VLTOOL" resample "$IN/small.vlraw" "$OUT/up.vlraw" --size 4000x3000 \
      --filter "$ours" --threads "$t" --time --repeat "$BENCH_REPEAT"
    bench_peer both opencv "$PY" "$PEERS/peer.py" cv2 resize "$IN/small.npy" 4000 3000 "$cvf" \
      --threads "$t" --repeat "$BENCH_REPEAT"
    bench_agree opencv "$(agree_of "$OUT/up.png" -- "$PY" "$PEERS/peer.py" cv2 resize "$IN/small.npy" 4000 3000 "$cvf" --threads "$t")"
    bench_end
  done
done

# The paint path: a 100 % draw of a 1920 x 1080 region into the back buffer,
# against a memcpy of the same bytes (the goal is within 2x).
bench_row "draw 100% 1920x1080 (nearest)" $((1920 * 1080 * 3))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_resample" BM_Draw100
bench_peer both memcpy-1080p "$PEERS/gbench.sh" "$BENCH_BIN/bench_resample" BM_Memcpy1080p
bench_end
bench_row "draw 150% 1920x1080 (nearest)" $((1920 * 1080 * 3))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_resample" BM_Draw150
bench_end
