#!/usr/bin/env bash
# Drives the real window on an X display with real input events: types a sample user name,
# presses "Get Twitts", waits for the run, checks the archive, searches for an Arabic word on the
# "Search Twitts" tab, and takes a screenshot of each tab. Also starts the tool a second time.
#
#   window_e2e.sh <dorv-twitter> <twitts-timeline-service> <twitts-init> <sample folder> <timeline base> <screenshot folder>
set -euo pipefail

tool=$1 service=$2 init=$3 sample=$4 base=$5 shots=$6
user=sample_ar
arabic_word="مرحبا"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "needs an X display (scripts/test runs the tests under xvfb-run)"
for cmd in xdotool import sqlite3 curl; do command -v "$cmd" >/dev/null || fail "$cmd is missing"; done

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

port=${base##*:}
if curl -s -o /dev/null --max-time 2 "$base/"; then
    fail "something already answers at $base; stop it first"
fi
"$service" --data "$sample" --port "$port" >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

cd "$work"
"$init" >/dev/null
expected=$(grep -c . "$sample/$user.jsonl")

"$tool" &
tool_pid=$!
pids+=($tool_pid)
wid=
for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name '^Dorv Twitter$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "the window did not appear"
sleep 0.5

# A second start while the first runs ends at once, with exit code 0 and no window.
start=$(date +%s%N)
"$tool"
second=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$second" -eq 0 ] || fail "second start exited with $second"
[ "$elapsed_ms" -lt 3000 ] || fail "second start took $elapsed_ms ms"
[ "$(xdotool search --onlyvisible --name '^Dorv Twitter$' | wc -l)" -eq 1 ] || fail "a second window appeared"

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }

# Window coordinates: the tab page starts at about (10, 37); controls sit where the window places them.
click 100 70                          # the user name field
xdotool type --delay 30 "$user"
click 237 70                          # "Get Twitts"

rows=0
for _ in $(seq 300); do
    rows=$(sqlite3 Twitts.mdb 'SELECT count(*) FROM twitt' 2>/dev/null || echo 0)
    [ "$rows" -ge "$expected" ] && break
    sleep 0.1
done
[ "$rows" -eq "$expected" ] || fail "the archive holds $rows rows, expected $expected"
[ "$(sqlite3 Twitts.mdb "SELECT count(DISTINCT dorv_guid) FROM twitt WHERE dorv_person = '$user'")" -eq "$expected" ] ||
    fail "rows are not one per item of $user"
sleep 1
import -window "$wid" "$shots/download-tab.png"

click 188 22                          # the "Search Twitts" tab
click 120 51                          # the search field
xdotool type --delay 30 "$arabic_word"
click 273 51                          # "Find"
sleep 1
import -window "$wid" "$shots/search-tab.png"

found=$(sqlite3 Twitts.mdb "SELECT count(*) FROM twitt WHERE dorv_twitt LIKE '%$arabic_word%'")
[ "$found" -gt 0 ] || fail "no stored text holds $arabic_word"

kill "$tool_pid"
echo "window end to end: $rows rows archived, $found hold $arabic_word; screenshots in $shots"
