# shellcheck shell=bash
# shellcheck disable=SC2154 # $wid and $work are set by the script that sources this
# Sourced by the end-to-end scripts that look at the window on an X display: its picture, taken
# when it shows what the next step needs. Uses $wid (the window) and $work (a scratch folder), and
# the functions wait_until (wait_until.sh) and fail().

# shot <png>: the window's picture as it is now; same <png> <png>: the two differ in fewer pixels
# than a text field's blinking cursor has.
shot() { import -window "$wid" "$1"; }
same() {
    local differing
    differing=$(compare -metric AE "$1" "$2" null: 2>&1) || true
    awk -v n="$differing" 'BEGIN { exit !(n != "" && n + 0 < 64) }'
}
# The window is drawn: its picture has the colours of its controls, not one colour.
drawn() { shot "$work/now.png" && [ "$(convert "$work/now.png" -format %k info:)" -gt 16 ]; }
# settled <png> [<unlike png>]: the window's picture, once it differs from <unlike> (when given) and
# has then stayed the same for a second: what a screenshot should show when no pixel says it.
settled() {
    shot "$work/last.png"
    since=$(date +%s%N)
    wait_until 60 settled_step "$1" "${2:-}" || fail "the window did not settle for $1"
}
settled_step() {
    local now
    shot "$work/now.png"
    now=$(date +%s%N)
    if ! same "$work/now.png" "$work/last.png" || { [ -n "$2" ] && same "$work/now.png" "$2"; }; then
        mv "$work/now.png" "$work/last.png"
        since=$now
        return 1
    fi
    [ $((now - since)) -ge 1000000000 ] || return 1
    mv "$work/now.png" "$1"
}
