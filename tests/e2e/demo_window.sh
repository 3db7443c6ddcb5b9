#!/usr/bin/env bash
# The demo in a real X window: drag "Text TWO" from the list onto the view,
# check the drawn text in a screenshot, zoom with three wheel notches and
# check the growth about the view centre, then check that the scroll bars
# appeared and that dragging a thumb moves the picture.
#
# Usage: demo_window.sh <bin dir>. Starts its own Xvfb on a free display and
# kills only the processes it started. Exits 0 with "SKIP: ..." when the
# tools or the program are missing.
set -u

BIN_DIR="${1:-build/dev/bin}"
APP="$BIN_DIR/VelloraVect_DragDrop"

skip() { echo "SKIP: $*"; exit 0; }
fail() { echo "FAIL: $*"; exit 1; }

[ -x "$APP" ] || skip "$APP is not built"
for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (CI installs xvfb, xdotool and imagemagick)"
done

WORK=$(mktemp -d)
XVFB_PID=""
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
. "$(dirname "$0")/xvfb.bash"

# A display nobody uses, with its own server.
vl_start_xvfb 77 160 1024x768x24

env -u VL_BACKEND SDL_VIDEODRIVER=x11 "$APP" >"$WORK/app.log" 2>&1 &
APP_PID=$!
# The window carries the application title or the form caption.
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "Drag Drop Demo|VelloraVect Drag" 2>/dev/null | head -1)
[ -n "$WID" ] || fail "the demo window did not appear ($(head -c 300 "$WORK/app.log"))"
xdotool windowfocus "$WID" 2>/dev/null
sleep 0.5

# Client layout of the designed form (the window is the client area): the
# view's outer box is 228, 32, 449 x 417 with a one-pixel frame.
VIEW_X=229; VIEW_Y=33; VIEW_W=447; VIEW_H=415
DROP_X=100; DROP_Y=50

shot() { import -window "$WID" "$WORK/$1.png" 2>/dev/null || fail "screenshot failed"; }
# Dark pixels (below half intensity) in a rectangle of a screenshot.
dark_count() { # file x y w h
    convert "$WORK/$1.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -threshold 50% -negate \
        -format "%[fx:round(mean*w*h)]" info:
}
# Bounding box "w h x y" of the dark pixels in a rectangle (view coordinates).
dark_box() { # file x y w h
    convert "$WORK/$1.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -threshold 50% -negate \
        -format "%@" info: | sed 's/[x+]/ /g'
}
mean_of() { # file x y w h -> mean grey 0..255
    convert "$WORK/$1.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format "%[fx:round(mean*255)]" info:
}

# --- drag "Text TWO" (list item 1) onto the view ---
LIST_X=$((12 + 2 + 30)); LIST_Y=$((32 + 2 + 13 + 6))
xdotool mousemove --window "$WID" "$LIST_X" "$LIST_Y"; sleep 0.1
xdotool mousedown 1; sleep 0.1
for step in 1 2 3 4 5 6 7 8; do
    x=$((LIST_X + (VIEW_X + DROP_X - LIST_X) * step / 8))
    y=$((LIST_Y + (VIEW_Y + DROP_Y - LIST_Y) * step / 8))
    xdotool mousemove --window "$WID" "$x" "$y"; sleep 0.05
done
xdotool mouseup 1; sleep 0.3
# Move the pointer away from the text before looking.
xdotool mousemove --window "$WID" $((VIEW_X + 400)) $((VIEW_Y + 380))
# A slow machine (sanitizers, two cores) may take a moment to paint.
for _ in $(seq 1 30); do
    sleep 0.2
    shot dropped
    NEAR=$(dark_count dropped $((VIEW_X + DROP_X - 3)) $((VIEW_Y + DROP_Y - 3)) 90 24)
    [ "$NEAR" -gt 20 ] && break
done
sleep 0.3
shot dropped
TOTAL=$(dark_count dropped $VIEW_X $VIEW_Y $VIEW_W $VIEW_H)
NEAR=$(dark_count dropped $((VIEW_X + DROP_X - 3)) $((VIEW_Y + DROP_Y - 3)) 90 24)
echo "after the drop: $NEAR dark pixels at the drop point, $TOTAL in the whole view"
[ "$NEAR" -gt 20 ] || fail "no text drawn at the drop point"
[ "$TOTAL" -eq "$NEAR" ] || fail "dark pixels outside the dropped text ($((TOTAL - NEAR)))"
read -r W0 H0 X0 Y0 <<<"$(dark_box dropped $VIEW_X $VIEW_Y $VIEW_W $VIEW_H)"
echo "text box before zoom: ${W0}x${H0} at $X0,$Y0"

# --- three wheel notches over the view: 8 % each about the view centre ---
CX=$((VIEW_W / 2)); CY=$((VIEW_H / 2))
xdotool mousemove --window "$WID" $((VIEW_X + CX)) $((VIEW_Y + CY)); sleep 0.1
# Toward the user (button 5) zooms in.
for _ in 1 2 3; do xdotool click 5; sleep 0.15; done
xdotool mousemove --window "$WID" $((VIEW_X + 400)) $((VIEW_Y + 380))
PREV=""
for _ in $(seq 1 30); do
    sleep 0.3
    shot zoomed
    NOW=$(dark_box zoomed $VIEW_X $VIEW_Y $((VIEW_W - 20)) $((VIEW_H - 20)))
    # Settled: two looks in a row agree and the text has changed.
    [ "$NOW" = "$PREV" ] && [ "$NOW" != "$W0 $H0 $X0 $Y0" ] && break
    PREV=$NOW
done
read -r W1 H1 X1 Y1 <<<"$(dark_box zoomed $VIEW_X $VIEW_Y $((VIEW_W - 20)) $((VIEW_H - 20)))"
echo "text box after zoom: ${W1}x${H1} at $X1,$Y1"
# 1.08^3 = 1.26: the text and its distance from the centre grow alike.
GROWN=$(awk -v a="$W0" -v b="$W1" 'BEGIN { r = b / a; print (r > 1.15 && r < 1.40) ? 1 : 0 }')
[ "$GROWN" = 1 ] || fail "the text width went from $W0 to $W1, not about 26 % more"
ABOUT=$(awk -v x0="$X0" -v x1="$X1" -v y0="$Y0" -v y1="$Y1" -v cx="$CX" -v cy="$CY" \
    'BEGIN { ex = cx + (x0 - cx) * 1.2597; ey = cy + (y0 - cy) * 1.2597;
             print ((x1 - ex) ^ 2 < 64 && (y1 - ey) ^ 2 < 64) ? 1 : 0 }')
[ "$ABOUT" = 1 ] || fail "the zoom did not keep the view centre (text at $X1,$Y1)"

# --- the scroll bars appeared (the zoomed image no longer fits) ---
BAR_H=$(mean_of zoomed $((VIEW_X + 30)) $((VIEW_Y + VIEW_H - 8)) 100 4)
BAR_V=$(mean_of zoomed $((VIEW_X + VIEW_W - 8)) $((VIEW_Y + 30)) 4 100)
echo "scroll bar strips: horizontal grey $BAR_H, vertical grey $BAR_V"
[ "$BAR_H" -lt 250 ] || fail "no horizontal scroll bar"
[ "$BAR_V" -lt 250 ] || fail "no vertical scroll bar"

# --- dragging the horizontal thumb moves the picture ---
THUMB_X=$((VIEW_X + (VIEW_W - 17) / 2)); THUMB_Y=$((VIEW_Y + VIEW_H - 8))
xdotool mousemove --window "$WID" "$THUMB_X" "$THUMB_Y"; sleep 0.1
xdotool mousedown 1; sleep 0.1
for step in 1 2 3 4; do
    xdotool mousemove --window "$WID" $((THUMB_X + step * 15)) "$THUMB_Y"; sleep 0.05
done
xdotool mouseup 1
xdotool mousemove --window "$WID" $((VIEW_X + 400)) $((VIEW_Y + 380))
for _ in $(seq 1 20); do
    sleep 0.2
    shot scrolled
    read -r _ _ XS _ <<<"$(dark_box scrolled $VIEW_X $VIEW_Y $((VIEW_W - 20)) $((VIEW_H - 20)))"
    [ "${XS:-$X1}" -lt $((X1 - 5)) ] && break
done
read -r W2 H2 X2 Y2 <<<"$(dark_box scrolled $VIEW_X $VIEW_Y $((VIEW_W - 20)) $((VIEW_H - 20)))"
echo "text box after the thumb drag: ${W2}x${H2} at $X2,$Y2"
[ "$X2" -lt $((X1 - 5)) ] || fail "the thumb drag did not move the picture (text at $X2, was $X1)"

echo "PASS: demo window"
