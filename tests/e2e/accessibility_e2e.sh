#!/usr/bin/env bash
# Reads the real window as a screen reader does: on an X display of its own and a D-Bus session of
# its own, with Qt's accessibility bridge on, the tool is started in English and then in Arabic
# (--lang ar), and read_accessibility.py reads and checks each through AT-SPI. Screenshots of both
# languages go to the screenshot folder.
#
#   accessibility_e2e.sh <dorv-twitter> <twitts-init> <screenshot folder>
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
for cmd in xvfb-run xdotool import dbus-run-session /usr/bin/python3; do
    command -v "$cmd" >/dev/null || fail "$cmd is missing"
done
/usr/bin/python3 -c 'import pyatspi' || fail "python3-pyatspi is missing"

# shellcheck source=tests/e2e/own_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/own_display.sh"
width=1292 height=1036
if [ "${1:-}" != --on-display ]; then
    run_on_own_display "$width" "$height" "" "$0" "$@"
fi
shift
claim_own_display "$width" "$height"
# The session bus, and the accessibility bus it starts, live and end with this script.
if [ -z "${DORV_OWN_SESSION_BUS:-}" ]; then
    DORV_OWN_SESSION_BUS=1 exec dbus-run-session -- "$0" --on-display "$@"
fi

tool=$(readlink -f "$1") init=$(readlink -f "$2") shots=$(readlink -m "$3")
reader="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/read_accessibility.py"
work=$(mktemp -d)
pid=''
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$shots"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY DORV_LANG LANGUAGE
export LANG=C.UTF-8
cd "$work"
"$init" >/dev/null

find_window() { xdotool search --onlyvisible --name '^Dorv Twitter$' 2>/dev/null | head -n 1; }

for language in en ar; do
    "$tool" --lang "$language" >"$work/tool-$language.log" 2>&1 &
    pid=$!
    /usr/bin/python3 "$reader" "$language" || fail "the $language window as AT-SPI reads it (tool: $(cat "$work/tool-$language.log"))"
    wid=$(find_window)
    [ -n "$wid" ] || fail "no window"
    import -window "$wid" "$shots/window-$language.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=''
done
echo "PASS"
