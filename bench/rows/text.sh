# Row of text drawing (sourced by bench/run.sh): a repaint of a vector layer
# holding 1,250 text objects in about two hundred distinct fonts (three faces,
# two styles, thirty-three heights) on a 1920 x 1080 view.
bench_row "view repaint 1250 texts 1920x1080" $((1920 * 1080 * 3))
bench_cmd ours "$PEERS/gbench.sh" "$BENCH_BIN/bench_text" "BM_PaintTexts1250"
bench_end
