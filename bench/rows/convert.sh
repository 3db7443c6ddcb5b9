# Rows of pixel-format conversion (sourced by bench/run.sh): 24-bit colour to
# 8-bit gray. Ours is (21 R + 71 G + 8 B) div 100; OpenCV's cvtColor and
# Pillow's convert("L") weigh 0.299 / 0.587 / 0.114, libvips' colourspace
# b-w works through linear light, so the agreement column shows the formulas
# differ while the work (one pass over the pixels) is the same.
for t in $THREAD_COUNTS; do
  "$VLTOOL" convert "$IN/big.vlraw" "$OUT/gray.png" --format vl8g --threads "$t" >/dev/null 2>&1 || true
  bench_row "convert vl24RGB -> vl8g ${t}T" "$BIG_BYTES"
  bench_cmd ours "$VLTOOL" convert "$IN/big.vlraw" "$OUT/gray.vlraw" --format vl8g --threads "$t" \
    --time --repeat "$BENCH_REPEAT"
  bench_peer both opencv "$PY" "$PEERS/peer.py" cv2 gray "$IN/big.npy" --threads "$t" --repeat "$BENCH_REPEAT"
  bench_peer other pillow "$PY" "$PEERS/peer.py" pil gray "$IN/big.npy" --repeat "$BENCH_REPEAT"
  bench_peer other vips "$PY" "$PEERS/peer.py" vips gray "$IN/big.npy" --threads "$t" --repeat "$BENCH_REPEAT"
  bench_agree opencv "$(agree_of "$OUT/gray.png" -- "$PY" "$PEERS/peer.py" cv2 gray "$IN/big.npy" --threads "$t")"
  bench_end
done
