# Rows of the colour quantizer (sourced by bench/run.sh): the 4000 x 3000
# picture to 256 colours. Ours and Pillow are timed warm in-process (the
# median of BENCH_REPEAT calls after a warm-up); pngquant and ImageMagick are
# command-line programs, timed as whole cold commands (so they carry their
# PNG reading and writing and their start-up), beside box cutting. The quality of every method (PSNR against the original) goes into
# a second table; NeuQuant at quality 100 (every pixel learnt) is measured
# there once, as it takes seconds a run.
QUANT_NOTES="$OUT/notes_quantize.md"
quant_psnr() {  # label, psnr
  echo "| $1 | $2 |" >>"$QUANT_NOTES"
}
{
  echo "Quantizer quality, 4000 x 3000 to 256 colours (PSNR against the original, dB):"
  echo
  echo "| method | PSNR |"
  echo "|---|---:|"
} >"$QUANT_NOTES"
[ -f "$IN/big.png" ] || "$VLTOOL" convert "$IN/big.vlraw" "$IN/big.png"

bench_row "quantize 256 boxcut" "$BIG_BYTES"
bench_cmd ours "$VLTOOL" quantize "$IN/big.vlraw" "$OUT/q_boxcut.png" --colors 256 --method boxcut \
  --time --repeat "$BENCH_REPEAT"
bench_cmd pngquant-s3 "$PY" "$PEERS/quantize.py" cli "$OUT/pq3.png" "$IN/big.npy" -- \
  pngquant --force --speed 3 --output "$OUT/pq3.png" 256 "$IN/big.png"
bench_cmd pngquant-s10 "$PY" "$PEERS/quantize.py" cli "$OUT/pq10.png" "$IN/big.npy" -- \
  pngquant --force --speed 10 --output "$OUT/pq10.png" 256 "$IN/big.png"
bench_cmd imagemagick "$PY" "$PEERS/quantize.py" cli "$OUT/im.png" "$IN/big.npy" -- \
  convert "$IN/big.png" -colors 256 "$OUT/im.png"
bench_cmd pil-mediancut "$PY" "$PEERS/quantize.py" pil-mediancut "$IN/big.npy" 256 --repeat "$BENCH_REPEAT"
bench_cmd pil-octree "$PY" "$PEERS/quantize.py" pil-octree "$IN/big.npy" 256 --repeat "$BENCH_REPEAT"
bench_end

bench_row "quantize 256 neuquant" "$BIG_BYTES"
bench_cmd ours "$VLTOOL" quantize "$IN/big.vlraw" "$OUT/q_neuquant.png" --colors 256 --method neuquant \
  --time --repeat "$BENCH_REPEAT"
bench_cmd pil-mediancut "$PY" "$PEERS/quantize.py" pil-mediancut "$IN/big.npy" 256 --repeat "$BENCH_REPEAT"
bench_end

"$VLTOOL" quantize "$IN/big.vlraw" "$OUT/q_neuquant100.png" --colors 256 --method neuquant --quality 100
for m in boxcut neuquant neuquant100; do
  quant_psnr "ours $m" "$("$PY" "$PEERS/quantize.py" psnr "$IN/big.npy" "$OUT/q_$m.png" | sed 's/psnr=//')"
done
for peer in "pngquant --speed 3:pq3.png" "pngquant --speed 10:pq10.png" "ImageMagick -colors 256:im.png"; do
  quant_psnr "${peer%%:*}" "$("$PY" "$PEERS/quantize.py" psnr "$IN/big.npy" "$OUT/${peer##*:}" | sed 's/psnr=//')"
done
for m in pil-mediancut pil-octree; do
  quant_psnr "Pillow $m" "$("$PY" "$PEERS/quantize.py" "$m" "$IN/big.npy" 256 | sed 's/.*psnr=//')"
done
