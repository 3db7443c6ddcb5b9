#!/usr/bin/env bash
# Real-window smoke test: runs a small framework program in a real X window
# under Xvfb, drags a list item onto a target and turns the wheel one notch
# with xdotool, and checks what the program reports. Prints "SKIP: ..." and
# succeeds when there is no Xvfb to run.
set -uo pipefail
bindir="${1:-build/dev/bin}"
app="$bindir/vl_window_smoke"
if [ ! -x "$app" ]; then echo "SKIP: $app is not built"; exit 0; fi
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 0; }
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Poll until a command succeeds, 50 ms apart, for at most $1 tenths of a second.
wait_for() {
  local tries=$(( $1 * 2 )); shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "SKIP: no free X display"; exit 0; }

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! wait_for 50 test -e "/tmp/.X11-unix/X${display#:}"; then
  echo "SKIP: Xvfb could not start on $display"; exit 0
fi
export DISPLAY="$display"

here="$(cd "$(dirname "$0")" && pwd)"
env -u VL_BACKEND SDL_VIDEODRIVER=x11 LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0" "$app" >"$work/out.txt" 2>"$work/err.txt" &
app_pid=$!
if ! wait_for 100 grep -q '^ready' "$work/out.txt"; then
  echo "FAIL: the program did not show its window"; cat "$work/err.txt"; exit 1
fi
wid="$(xdotool search --sync --name 'VL window smoke' | head -1)"
[ -n "$wid" ] || { echo "FAIL: window not found"; exit 1; }
xdotool windowfocus --sync "$wid" 2>/dev/null || true

# Where the window's client area is on the screen, and the targets in it.
eval "$(xdotool getwindowgeometry --shell "$wid")"   # X, Y
read -r _ _ ix iy _ dx dy < <(grep '^ready' "$work/out.txt")
sx=$((X + ix)); sy=$((Y + iy)); tx=$((X + dx)); ty=$((Y + dy))

xdotool mousemove --sync "$sx" "$sy"
xdotool mousedown 1
for k in 1 2 3 4 5 6; do
  xdotool mousemove --sync $((sx + (tx - sx) * k / 6)) $((sy + (ty - sy) * k / 6))
done
xdotool mouseup 1
xdotool click 4   # one wheel notch away from the user

if ! wait_for 50 grep -q '^wheel' "$work/out.txt"; then
  echo "FAIL: events missing"; cat "$work/out.txt"; exit 1
fi

# An exception in a key handler shows the error box; Enter closes it and the
# program goes on (a second wheel notch still arrives).
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key e
if ! wait_for 50 grep -q '^errorbox' "$work/out.txt"; then
  echo "FAIL: no error box"; cat "$work/out.txt"; exit 1
fi
box="$(xdotool search --sync --name 'VL smoke app' | head -1)"
if [ -n "${VL_SMOKE_SHOT:-}" ] && command -v import >/dev/null 2>&1; then
  import -window root "${VL_SMOKE_SHOT%.png}-error.png" 2>/dev/null || true
fi
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for 50 sh -c "! xdotool search --onlyvisible --name 'VL smoke app' >/dev/null 2>&1" ||
  { echo "FAIL: the error box did not close"; exit 1; }
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool mousemove --sync "$tx" "$ty"
xdotool click 5   # one notch toward the user
wait_for 50 grep -q '^wheel -120' "$work/out.txt" || { echo "FAIL: no wheel after the error box"; cat "$work/out.txt"; exit 1; }

if [ -n "${VL_SMOKE_SHOT:-}" ] && command -v import >/dev/null 2>&1; then
  import -window root "$VL_SMOKE_SHOT" 2>/dev/null || true
fi

status=0
grep -q '^dragover enter' "$work/out.txt" || { echo "FAIL: no drag enter"; status=1; }
grep -q '^drop 100 50 Text TWO$' "$work/out.txt" || { echo "FAIL: drop not at (100, 50) with 'Text TWO'"; status=1; }
grep -q '^wheel 120$' "$work/out.txt" || { echo "FAIL: wheel notch not +120"; status=1; }
grep -q '^errorbox VL smoke app$' "$work/out.txt" || { echo "FAIL: error box caption"; status=1; }

# SIGTERM closes the main form like the window's close button: the loop ends,
# the forms are freed, and the sanitizers get to check the exit.
kill -TERM "$app_pid" 2>/dev/null
if wait_for 100 grep -q '^exit' "$work/out.txt"; then
  wait "$app_pid" 2>/dev/null; app_pid=""
else
  echo "FAIL: the program did not end on SIGTERM"; status=1
fi
if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/err.txt"; then
  echo "FAIL: sanitizer report"; cat "$work/err.txt"; status=1
fi
if [ $status -ne 0 ]; then cat "$work/out.txt"; exit 1; fi
echo "PASS: real window drag and drop and wheel"
