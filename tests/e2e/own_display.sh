# shellcheck shell=bash
# Sourced by the end-to-end scripts that need a real X display. The odd screen size tells our X
# server apart from a server of another job that answers on the same display number: abstract X
# sockets are shared even where /tmp and its lock files are not. Needs a function fail().

# run_on_own_display <width> <height> <more Xvfb options> <script> <arguments...>
# Runs `script --on-display arguments...` under xvfb-run on a free display number, trying another
# number when the display turns out not to be ours, and exits with the script's exit code.
run_on_own_display() {
    local width=$1 height=$2 options=$3 script=$4
    shift 4
    local attempt n marker rc
    for attempt in $(seq 8); do
        n=$((1000 + RANDOM % 30000))
        [ -e "/tmp/.X$n-lock" ] && continue
        marker=$(mktemp -u)
        rc=0
        E2E_DISPLAY_MARKER=$marker xvfb-run -n "$n" -s "-screen 0 ${width}x${height}x24 -nolisten tcp $options" \
            "$script" --on-display "$@" || rc=$?
        if [ -e "$marker" ]; then
            rm -f "$marker"
            exit "$rc"
        fi
        echo "display :$n unusable (attempt $attempt), trying another" >&2
    done
    fail "no usable X display after 8 attempts"
}

# claim_own_display <width> <height>: on the display, ends the script with 75 (try another
# number) unless the screen has our size; else tells run_on_own_display that the display was ours.
claim_own_display() {
    [ "$(xdotool getdisplaygeometry 2>/dev/null)" = "$1 $2" ] || exit 75
    touch "$E2E_DISPLAY_MARKER"
}
