# Sourced by the real-window tests: starts a private Xvfb server.
#
#   vl_start_xvfb FIRST LAST GEOMETRY [XVFB_ARGS...]
#
# takes the first display number in FIRST..LAST that nobody uses (each test
# has its own range, so tests may run side by side), starts Xvfb on it with a
# GEOMETRY screen, waits until it answers and exports DISPLAY. It sets
# XVFB_PID for the caller's cleanup and writes the server's log to
# $WORK/xvfb.log. A server that cannot start ends the test through the
# caller's `skip`, since a machine without a usable X server is no failure
# of the program.
vl_start_xvfb() {
    local first=$1 last=$2 geometry=$3 n disp=""
    shift 3
    for n in $(seq "$first" "$last"); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then disp=$n; break; fi
    done
    [ -n "$disp" ] || skip "no free X display number"
    Xvfb ":$disp" -screen 0 "$geometry" -nolisten tcp "$@" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$disp"
    for _ in $(seq 1 50); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        kill -0 "$XVFB_PID" 2>/dev/null || skip "Xvfb could not start: $(head -c 300 "$WORK/xvfb.log")"
        sleep 0.1
    done
    xdotool getdisplaygeometry >/dev/null 2>&1 || skip "Xvfb did not answer"
}
