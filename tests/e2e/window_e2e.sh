#!/usr/bin/env bash
# Drives the real window on an X display with real input events: types a sample user name,
# presses "Get Twitts", waits for the run, checks the archive, searches for an Arabic word on the
# "Search Twitts" tab, and takes a screenshot of each tab. Then shows a found post with its pictures
# kept on disk, and moves through the found posts with the keyboard. Also starts the tool a second time.
#
# It runs itself under xvfb-run on a display number of its own choosing, and its own timeline
# service on a free port, so it shares nothing with other jobs on the same machine.
#
#   window_e2e.sh <dorv-twitter> <twitts-timeline-service> <twitts-init> <sample folder> <screenshot folder>
set -euo pipefail

# On a failure the window's last picture is kept beside the screenshots, to see what it showed.
fail() {
    echo "FAIL: $*" >&2
    [ -z "${shots:-}" ] || [ ! -f "${work:-}/now.png" ] || cp "$work/now.png" "$shots/failed.png" || true
    exit 1
}
for cmd in xvfb-run xdotool xclip import convert compare sqlite3 sha256sum curl; do
    command -v "$cmd" >/dev/null || fail "$cmd is missing"
done

# shellcheck source=tests/e2e/own_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/own_display.sh"
# shellcheck source=tests/e2e/wait_until.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait_until.sh"
# shellcheck source=tests/e2e/window_pictures.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_pictures.sh"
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
serving() { base=$(sed -n 's/^Serving .* at \(http:[^ ]*\)$/\1/p' "$work/service.log") && [ -n "$base" ]; }
wait_until 60 serving || fail "the timeline service did not start: $(cat "$work/service.log")"
export DORV_TIMELINE_BASE=$base

cd "$work"
"$init" >/dev/null
expected=$(grep -c . "$sample/$user.jsonl")

"$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=("$tool_pid")
wid=
window_shown() { wid=$(xdotool search --onlyvisible --name '^Dorv Twitter$' 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
wait_until 60 window_shown || fail "the window did not appear: $(cat "$work/tool.log")"
wait_until 60 drawn || fail "the window was not drawn: $(cat "$work/tool.log")"

# A second start while the first runs ends at once, with exit code 0 and no window: one that
# stayed would be ended by the time-out, which a busy machine's slow start never reaches.
second=0
timeout 60 "$tool" || second=$?
[ "$second" -eq 0 ] || fail "second start exited with $second"
[ "$(xdotool search --onlyvisible --name '^Dorv Twitter$' | wc -l)" -eq 1 ] || fail "a second window appeared"

# The window takes the clicks and keys in the order they are sent, each when it is ready for it,
# and a search is done within its click: what follows waits only for what it looks at.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# paste <text>: puts the text in the focused field through the clipboard, as a user pastes it. Typed
# with xdotool, a letter the keyboard map lacks (Arabic here) is sent by remapping a spare key for it,
# and a busy window reads that key after the map has moved on to the next letter: "رحلتنا" became "ر".
clipboard=
paste() {
    [ -z "$clipboard" ] || kill "$clipboard" 2>/dev/null || true
    printf '%s' "$1" | xclip -quiet -selection clipboard -in >/dev/null 2>&1 &
    clipboard=$!
    pids+=("$clipboard")
    offered() { [ "$(xclip -selection clipboard -out 2>/dev/null)" = "$1" ]; }
    wait_until 60 offered "$1" || fail "the clipboard does not offer $1"
    xdotool key ctrl+a ctrl+v
}

# Window coordinates: the tab page starts at about (10, 37); controls sit where the window places them.
click 100 70                          # the user name field
xdotool type --delay 30 "$user"
click 237 70                          # "Get Twitts"

# The tool writes to the archive as a run ends and closes it; like any other program reading it
# meanwhile, sqlite3 waits for the lock instead of failing at once.
rows=0
stored() {
    rows=$(sqlite3 -cmd '.timeout 5000' Twitts.mdb 'SELECT count(*) FROM twitt' 2>/dev/null || echo 0)
    [ "$rows" -ge "$expected" ]
}
wait_until 120 stored || true
[ "$rows" -eq "$expected" ] || fail "the archive holds $rows rows, expected $expected"
[ "$(sqlite3 -cmd '.timeout 5000' Twitts.mdb "SELECT count(DISTINCT dorv_guid) FROM twitt WHERE dorv_person = '$user'")" -eq "$expected" ] ||
    fail "rows are not one per item of $user"
settled "$shots/download-tab.png"

click 188 22                          # the "Search Twitts" tab
click 120 51                          # the search field
paste "$arabic_word"
click 273 51                          # "Find"
settled "$shots/search-tab.png" "$shots/download-tab.png"

found=$(sqlite3 -cmd '.timeout 5000' Twitts.mdb "SELECT count(*) FROM twitt WHERE dorv_twitt LIKE '%$arabic_word%'")
[ "$found" -gt 0 ] || fail "no stored text holds $arabic_word"

# A post with four pictures, as a run with media keeps it: two kept in the media folder beside the
# archive (named by their SHA-256), one gone from its server, one kept and its file taken away since.
sky=3a7bd5 dusk=e07050
convert -size 1200x600 "xc:#$sky" -fill '#206090' -draw 'rectangle 0,400 1200,600' \
    -fill '#ffd040' -draw 'circle 900,150 900,225' "$work/harbour.png"
convert -size 300x400 "xc:#$dusk" -fill '#309040' -draw 'rectangle 0,267 300,400' \
    -fill '#ffd040' -draw 'circle 225,100 225,150' "$work/hills.png"
keep() { # keep <file>: prints its SHA-256 after putting it where the tool keeps it
    local sha
    sha=$(sha256sum "$1" | cut -c1-64)
    mkdir -p "Twitts.media/${sha:0:2}/${sha:2:2}"
    cp "$1" "Twitts.media/${sha:0:2}/${sha:2:2}/$sha"
    echo "$sha"
}
harbour=$(keep "$work/harbour.png")
hills=$(keep "$work/hills.png")
media=https://files.example/media
sqlite3 -cmd '.timeout 5000' Twitts.mdb <<SQL || fail "could not add the post with pictures"
INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES ('$user', 'Wed, 16 Dec 2026 09:10:00 +0000',
    '$user: صور من رحلتنا إلى الإسكندرية' || char(10) || '🖼 الميناء عند الفجر — $media/1.png' || char(10) ||
    '🖼 Hills at dusk — $media/2.png', 'https://social.example/@$user/9001');
INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES ('$user', 'Wed, 16 Dec 2026 09:20:00 +0000',
    '$user: رحلتنا القادمة إلى أسوان', 'https://social.example/@$user/9002');
INSERT INTO twitt_media (twitt_id, position, url, type, medium, alt)
    SELECT rowid, 0, '$media/1.png', 'image/png', 'image', 'الميناء عند الفجر' FROM twitt WHERE dorv_guid LIKE '%/9001'
    UNION ALL SELECT rowid, 1, '$media/2.png', 'image/png', 'image', 'Hills at dusk' FROM twitt WHERE dorv_guid LIKE '%/9001'
    UNION ALL SELECT rowid, 2, '$media/3.png', 'image/png', 'image', '' FROM twitt WHERE dorv_guid LIKE '%/9001'
    UNION ALL SELECT rowid, 3, '$media/4.png', 'image/png', 'image', 'السوق' FROM twitt WHERE dorv_guid LIKE '%/9001';
INSERT INTO media_file (url, state, sha256, size, content_type, reason) VALUES
    ('$media/1.png', 'kept', '$harbour', $(stat -c %s "$work/harbour.png"), 'image/png', NULL),
    ('$media/2.png', 'kept', '$hills', $(stat -c %s "$work/hills.png"), 'image/png', NULL),
    ('$media/3.png', 'gone', NULL, NULL, NULL, 'HTTP 410 Gone'),
    ('$media/4.png', 'kept', '$(printf '%064d' 4)', 100, 'image/png', NULL);
SQL

# pixels <screenshot> <colour>: how many pixels of the screenshot have the colour; left <screenshot>
# <colour>: where the leftmost of them is.
pixels() { convert "$1" -fill black +opaque "#$2" -fill white -opaque "#$2" -format '%[fx:round(mean*w*h)]' info:; }
left() { convert "$1" -fill black +opaque "#$2" -trim -format '%X' info: | tr -d +; }

# shows <colour> <at least> [<at most>]: the window's picture now has that many pixels of the colour.
shows() {
    shot "$work/now.png"
    local n
    n=$(pixels "$work/now.png" "$1")
    [ "$n" -ge "$2" ] && [ "$n" -le "${3:-$n}" ]
}

click 120 51                          # the search field
paste "رحلتنا"
click 273 51                          # "Find"
click 400 93                          # the first post found: the one with pictures
# The pictures are drawn once they are read from the media folder.
wait_until 60 shows "$sky" 2001 || fail "the first picture is not shown"
wait_until 60 shows "$dusk" 2001 || fail "the second picture is not shown"
settled "$shots/post-view.png"
[ "$(pixels "$shots/post-view.png" "$sky")" -gt 2000 ] || fail "the first picture is not shown"
[ "$(pixels "$shots/post-view.png" "$dusk")" -gt 2000 ] || fail "the second picture is not shown"
# The post reads right to left: its first picture is on the right.
[ "$(left "$shots/post-view.png" "$sky")" -gt "$(left "$shots/post-view.png" "$dusk")" ] ||
    fail "the pictures of a right-to-left post are not laid out from the right"

# The arrow keys move through the posts found, and the view follows.
xdotool key Down
wait_until 60 shows "$sky" 0 0 || fail "the view did not follow the grid to the next post"
xdotool key Up
wait_until 60 shows "$sky" 2001 || fail "the view did not follow the grid back"

# Further down the post: the placeholders of the files that are not kept.
xdotool mousemove --window "$wid" 400 500 click --repeat 10 5
settled "$shots/post-view-placeholders.png" "$shots/post-view.png"

kill "$tool_pid"
echo "window end to end: $rows rows archived, $found hold $arabic_word; a post shown with its pictures; screenshots in $shots"
