#!/usr/bin/env bash
# Drives the real window on an X display with real input events: types a sample user name,
# presses "Get Twitts", waits for the run, checks the archive, searches for an Arabic word on the
# "Search Twitts" tab, and takes a screenshot of each tab. Also starts the tool a second time.
#
# It runs itself under xvfb-run on a display number of its own choosing, and its own timeline
# service on a free port, so it shares nothing with other jobs on the same machine.
#
#   window_e2e.sh <dorv-twitter> <twitts-timeline-service> <twitts-init> <sample folder> <screenshot folder>
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
for cmd in xvfb-run xdotool import sqlite3 curl; do
    command -v "$cmd" >/dev/null || fail "$cmd is missing"
done

# shellcheck source=tests/e2e/own_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/own_display.sh"
width=1288 height=1032
if [ "${1:-}" != --on-display ]; then
    run_on_own_display "$width" "$height" "" "$0" "$@"
fi
shift
claim_own_display "$width" "$height"

tool=$1 service=$2 init=$3 sample=$4 shots=$5
user=sample_ar
arabic_word="مرحبا"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$shots"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# The stand-in service on any free loopback port; the tool is pointed at it for this session.
"$service" --data "$sample" --port 0 >"$work/service.log" 2>&1 &
pids+=($!)
base=
for _ in $(seq 50); do
    base=$(sed -n 's/^Serving .* at \(http:[^ ]*\)$/\1/p' "$work/service.log")
    [ -n "$base" ] && break
    sleep 0.1
done
[ -n "$base" ] || fail "the timeline service did not start: $(cat "$work/service.log")"
export DORV_TIMELINE_BASE=$base

cd "$work"
"$init" >/dev/null
expected=$(grep -c . "$sample/$user.jsonl")

"$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=("$tool_pid")
wid=
for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name '^Dorv Twitter$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "the window did not appear: $(cat "$work/tool.log")"
sleep 0.5

# A second start while the first runs ends at once, with exit code 0 and no window.
start=$(date +%s%N)
second=0
timeout 10 "$tool" || second=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$second" -eq 0 ] || fail "second start exited with $second"
[ "$elapsed_ms" -lt 3000 ] || fail "second start took $elapsed_ms ms"
[ "$(xdotool search --onlyvisible --name '^Dorv Twitter$' | wc -l)" -eq 1 ] || fail "a second window appeared"

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }

# Window coordinates: the tab page starts at about (10, 37); controls sit where the window places them.
click 100 70                          # the user name field
xdotool type --delay 30 "$user"
click 237 70                          # "Get Twitts"

# The tool writes to the archive as a run ends and closes it; like any other program reading it
# meanwhile, sqlite3 waits for the lock instead of failing at once.
rows=0
for _ in $(seq 300); do
    rows=$(sqlite3 -cmd '.timeout 5000' Twitts.mdb 'SELECT count(*) FROM twitt' 2>/dev/null || echo 0)
    [ "$rows" -ge "$expected" ] && break
    sleep 0.1
done
[ "$rows" -eq "$expected" ] || fail "the archive holds $rows rows, expected $expected"
[ "$(sqlite3 -cmd '.timeout 5000' Twitts.mdb "SELECT count(DISTINCT dorv_guid) FROM twitt WHERE dorv_person = '$user'")" -eq "$expected" ] ||
    fail "rows are not one per item of $user"
sleep 1
import -window "$wid" "$shots/download-tab.png"

click 188 22                          # the "Search Twitts" tab
click 120 51                          # the search field
xdotool type --delay 30 "$arabic_word"
click 273 51                          # "Find"
sleep 1
import -window "$wid" "$shots/search-tab.png"

found=$(sqlite3 -cmd '.timeout 5000' Twitts.mdb "SELECT count(*) FROM twitt WHERE dorv_twitt LIKE '%$arabic_word%'")
[ "$found" -gt 0 ] || fail "no stored text holds $arabic_word"

kill "$tool_pid"
echo "window end to end: $rows rows archived, $found hold $arabic_word; screenshots in $shots"
