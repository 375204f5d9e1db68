#!/usr/bin/env bash
# Checks the Debian package as a user meets it: lintian, the desktop entry and the AppStream file;
# then unpacks it into a scratch root and, as an unprivileged user with a fresh home folder, runs
# the desktop entry's command on an X display: the window opens, archiving sample_short stores its
# posts in the archive under that user's data folder, a second start ends silently without a second
# service, nothing is written into the unpacked program folders, and closing the window stops the
# service the launcher started; then twitts-archive, as that user, archives an accounts file; last,
# the desktop entry's command in an Arabic session reads the installed Arabic translation.
#
# Like window_e2e.sh it runs itself under xvfb-run on a display number of its own choosing, and
# points the launcher at a free loopback port, so it shares nothing with other jobs on the machine.
# As root it makes a user for the run and removes it afterwards; otherwise it runs as the caller
# with a fresh home folder.
#
#   package_e2e.sh <package.deb> <twitts-close-window> <screenshot folder>
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
for cmd in xvfb-run xdotool import identify convert compare sqlite3 curl dpkg-deb lintian desktop-file-validate appstreamcli setpriv pgrep systemd-analyze; do
    command -v "$cmd" >/dev/null || fail "$cmd is missing"
done

# shellcheck source=tests/e2e/own_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/own_display.sh"
# shellcheck source=tests/e2e/wait_until.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait_until.sh"
# shellcheck source=tests/e2e/window_pictures.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_pictures.sh"
width=1290 height=1034
if [ "${1:-}" != --on-display ]; then
    deb=$(readlink -f "$1")
    [ -f "$deb" ] || fail "no package at $1"

    # The package as Debian's tools see it.
    echo "lintian:"
    lintian --fail-on error --display-level '>=warning' "$deb" || fail "lintian reports errors"
    # shellcheck disable=SC2143 # grep -q would end the listing early, which pipefail takes for a failure
    [ -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./(control|md5sums)?$')" ] ||
        fail "the package has maintainer scripts: $(dpkg-deb --ctrl-tarfile "$deb" | tar -t | tr '\n' ' ')"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for dependency in libqt6widgets6 libqt6network6 libqt6sql6 libqt6sql6-sqlite libssl3 fonts-noto-core libc6; do
        [[ ", $depends," == *", $dependency"[\ ,\|]* ]] || fail "the package does not depend on $dependency"
    done

    # -ac: the run's user may use the display without the cookie of the user who started it.
    run_on_own_display "$width" "$height" -ac "$0" "$deb" "$(readlink -f "$2")" "$(readlink -m "$3")"
fi
shift
claim_own_display "$width" "$height"

deb=$1 close_window=$2 shots=$3
mkdir -p "$shots"

work=$(mktemp -d)
chmod 755 "$work"
root=$work/root
home=$work/home
user='' made_user=''
pids=()
# Cleanup never decides the result: the test's own status is kept, and a user that cannot be
# removed is reported, not failed on.
cleanup() {
    local status=$?
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    # Whatever still runs as the user made for this run was started by this run, and ends before
    # the user is removed (userdel refuses a user with processes).
    if [ -n "$made_user" ]; then
        for signal in TERM KILL; do
            for pid in $(pgrep -u "$made_user"); do kill -"$signal" "$pid" 2>/dev/null; done
            for _ in $(seq 50); do
                pgrep -u "$made_user" >/dev/null || break
                sleep 0.1
            done
        done
    fi
    wait 2>/dev/null
    if [ -n "$made_user" ] && ! userdel "$made_user"; then
        echo "warning: could not remove the user $made_user" >&2
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/dorv-twitter.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli rejects the metainfo"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
    icon="$root/usr/share/icons/hicolor/$size/apps/dorv-twitter.png"
    [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "$size" ] || fail "no $size icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/dorv-twitter.svg" ] || fail "no scalable icon"

# A fresh user: made for this run as root, else the caller with a fresh home folder.
if [ "$(id -u)" -eq 0 ]; then
    for _ in $(seq 5); do
        candidate=dorve2e$((RANDOM % 100000))
        id "$candidate" >/dev/null 2>&1 && continue
        useradd --home-dir "$home" --create-home --shell /bin/bash --user-group "$candidate" && made_user=$candidate && break
    done
    [ -n "$made_user" ] || fail "could not make a user for the run"
    user=$made_user
else
    user=$(id -un)
    mkdir -p "$home"
fi
uid=$(id -u "$user")
gid=$(id -g "$user")
mkdir -p "$home/.runtime"
chmod 700 "$home/.runtime"
chown "$uid:$gid" "$home/.runtime"

exec_line=$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ *%[fFuUick]//g')
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"

# Runs a command as the run's user, in a session of its own: only the display, the scratch root's
# programs first on the path, and the timeline address of this run.
base=
switch_user=()
[ -n "$made_user" ] && switch_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups --)
# No session bus: a desktop's dbus-x11 would otherwise autolaunch one (and the accessibility bus
# with it) that outlives the run as that user.
as_user() {
    "${switch_user[@]}" env -i HOME="$home" USER="$user" LOGNAME="$user" \
        PATH="$root/usr/bin:/usr/bin:/bin" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$home/.runtime" \
        DBUS_SESSION_BUS_ADDRESS=disabled: \
        ${base:+DORV_TIMELINE_BASE="$base"} "$@"
}

snapshot() { (cd "$root" && find . -printf '%p %s %m %T@\n' | sort); }
before=$(snapshot)

data="$home/.local/share/dorv-twitter"
archive="$data/Twitts.mdb"
find_window() { xdotool search --onlyvisible --name '^Dorv Twitter$' 2>/dev/null | head -n 1; }
# The service processes of the run's user that run the unpacked program.
services() {
    local pid
    for pid in $(pgrep -u "$uid" -f twitts-timeline-service || true); do
        [ "$(readlink "/proc/$pid/exe")" = "$root/usr/bin/twitts-timeline-service" ] && echo "$pid"
    done
}
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# The window's process of the run's user that runs the unpacked program.
tool_process() {
    local pid
    for pid in $(pgrep -u "$uid" -x dorv-twitter || true); do
        [ "$(readlink "/proc/$pid/exe")" = "$root/usr/bin/dorv-twitter" ] && echo "$pid"
    done
}

# A free port can be taken by another job before the launcher's service binds it; then the launcher
# finds that job's server answering and starts none. Such a try ends and another port is taken.
launcher='' service='' wid=''
for attempt in $(seq 5); do
    port=$((20000 + RANDOM % 40000))
    answers "$port" && continue
    base=http://127.0.0.1:$port
    (cd "$home" && as_user bash -c "$exec_line") >"$work/launcher.log" 2>&1 &
    launcher=$!
    pids+=("$launcher")
    wid=
    window_or_end() { wid=$(find_window) && [ -n "$wid" ] || ! kill -0 "$launcher" 2>/dev/null; }
    wait_until 120 window_or_end || true
    [ -n "$wid" ] || fail "the window did not appear: $(cat "$work/launcher.log")"
    service=$(services)
    if [ -n "$service" ] && curl -sf -o /dev/null --max-time 5 "$base/statuses/user_timeline/sample_short.rss/?page=1"; then
        pids+=("$service")
        break
    fi
    echo "port $port was taken by another server (attempt $attempt), trying another" >&2
    "$close_window" "$wid" || true
    wait "$launcher" || true
    service='' wid=''
done
[ -n "$service" ] || fail "the launcher started no timeline service in 5 attempts: $(cat "$work/launcher.log")"
[ "$(grep -c . <<<"$service")" -eq 1 ] || fail "more than one service runs: $service"
[ -f "$archive" ] || fail "no archive was made at $archive"
wait_until 60 drawn || fail "the window was not drawn: $(cat "$work/launcher.log")"
english_tool=$(tool_process)
[ -n "$english_tool" ] || fail "no tool process of the run's user"
grep -q 'dorv-twitter_ar\.qm' "/proc/$english_tool/maps" && fail "the tool read the Arabic translation in a session without a language"

# A second start from the menu while the tool runs: ends at once, no second window or service (one
# that stayed would hang the test until its time-out: how long a busy machine takes is no failure).
second=0
(cd "$home" && as_user bash -c "$exec_line") >>"$work/launcher.log" 2>&1 || second=$?
[ "$second" -eq 0 ] || fail "the second start exited with $second"
[ "$(xdotool search --onlyvisible --name '^Dorv Twitter$' | wc -l)" -eq 1 ] || fail "a second window appeared"
[ "$(services)" = "$service" ] || fail "a second service was started: $(services | tr '\n' ' ')"

# The window takes the clicks and keys in the order they are sent, each when it is ready for it.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
user_name=sample_short
expected=$(grep -c . "$root/usr/share/dorv-twitter/sample/$user_name.jsonl")
click 100 70                          # the user name field
xdotool type --delay 30 "$user_name"
click 237 70                          # "Get Twitts"

rows=0
stored() {
    rows=$(as_user sqlite3 -cmd '.timeout 5000' "$archive" 'SELECT count(*) FROM twitt' 2>/dev/null || echo 0)
    [ "$rows" -ge "$expected" ]
}
wait_until 120 stored || true
[ "$rows" -eq "$expected" ] || fail "the archive holds $rows rows, expected $expected"
[ "$(as_user sqlite3 -cmd '.timeout 5000' "$archive" "SELECT count(DISTINCT dorv_guid) FROM twitt WHERE dorv_person = '$user_name'")" -eq "$expected" ] ||
    fail "rows are not one per item of $user_name"
[ -d "$home/.cache/dorv-twitter" ] || fail "the page file did not go to the user's cache folder"
settled "$shots/installed-download-tab.png"

# Closing the window ends the tool, the launcher, and the service the launcher started.
"$close_window" "$wid"
launcher_gone() { ! kill -0 "$launcher" 2>/dev/null; }
wait_until 60 launcher_gone || fail "the launcher still runs after the window closed"
[ -z "$(services)" ] || fail "the service still runs after the window closed"
answers "$port" && fail "something still answers at $base"

# The command-line archiver as the same user, as its timer runs it: it starts the service the
# launcher would, archives each account of the accounts file, and stops the service again.
mkdir -p "$home/.config/dorv-twitter"
printf '# kept current daily\n\nsample_ar\nsample_short\n' >"$home/.config/dorv-twitter/accounts"
chown -R "$uid:$gid" "$home/.config"
archived=0
(cd "$home" && as_user twitts-archive --new-only --accounts-file "$home/.config/dorv-twitter/accounts") \
    >"$work/archive.log" 2>&1 || archived=$?
[ "$archived" -eq 0 ] || fail "twitts-archive ended with $archived: $(cat "$work/archive.log")"
[ "$(grep -c ' : Compelete\.$' "$work/archive.log")" -eq 1 ] ||
    fail "the new account's run did not end complete: $(cat "$work/archive.log")"
grep -q ' : Data Duplicated\.Cancel Downloading\.\.\.$' "$work/archive.log" ||
    fail "the archived account's run did not end at its first stored post: $(cat "$work/archive.log")"
expected_ar=$(grep -c . "$root/usr/share/dorv-twitter/sample/sample_ar.jsonl")
[ "$(as_user sqlite3 -cmd '.timeout 5000' "$archive" "SELECT count(*) FROM twitt WHERE dorv_person = 'sample_ar'")" -eq "$expected_ar" ] ||
    fail "twitts-archive did not store the $expected_ar posts of sample_ar"
[ -z "$(services)" ] || fail "the service twitts-archive started still runs"
# The units as systemd reads them, with the program where this scratch root holds it instead of
# where systemd would look for it on an installed system.
units=$work/units
mkdir -p "$units"
sed "s|^ExecStart=twitts-archive |ExecStart=$root/usr/bin/twitts-archive |" \
    "$root/usr/lib/systemd/user/twitts-archive.service" >"$units/twitts-archive.service"
cp "$root/usr/lib/systemd/user/twitts-archive.timer" "$units/"
grep -q "^ExecStart=$root/usr/bin/twitts-archive --new-only --accounts-file %E/dorv-twitter/accounts --recheck-older-than 7$" \
    "$units/twitts-archive.service" || fail "the service does not run twitts-archive on the accounts file"
systemd-analyze verify "$units/twitts-archive.service" "$units/twitts-archive.timer" ||
    fail "systemd-analyze rejects the user service or timer"

# Started from the menu in an Arabic session, the tool finds the installed Arabic translation: the
# process maps the file as it reads it (and Qt's own, when installed). In the English session above it
# did not.
translation="$root/usr/share/dorv-twitter/translations/dorv-twitter_ar.qm"
[ -f "$translation" ] || fail "the package has no Arabic translation at $translation"
(cd "$home" && as_user env LANG=ar_EG.UTF-8 bash -c "$exec_line") >"$work/launcher-ar.log" 2>&1 &
launcher=$!
pids+=("$launcher")
wid=
wait_until 120 window_or_end || true
[ -n "$wid" ] || fail "the window did not appear in Arabic: $(cat "$work/launcher-ar.log")"
wait_until 60 drawn || fail "the Arabic window was not drawn: $(cat "$work/launcher-ar.log")"
tool_pid=$(tool_process)
[ -n "$tool_pid" ] || fail "no tool process of the run's user"
grep -qF "$translation" "/proc/$tool_pid/maps" ||
    fail "the tool started from the menu with LANG=ar_EG.UTF-8 did not read $translation"
settled "$shots/installed-arabic.png"
"$close_window" "$wid"
wait_until 60 launcher_gone || fail "the launcher still runs after the Arabic window closed"

[ "$(snapshot)" = "$before" ] || fail "the run changed the unpacked package: $(diff <(echo "$before") <(snapshot) | head)"
echo "package end to end: $rows rows archived in $archive by $user; service $service stopped; screenshot in $shots"
