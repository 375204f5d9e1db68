#!/usr/bin/env bash
# The launcher of the build folder (what scripts/run starts), with the tool on the offscreen
# platform: it makes the archive folder and archive, starts the service at the tool's timeline
# address (DORV_TIMELINE_BASE) serving the sample accounts and the user's own accounts folder,
# starts no second anything on a second start, stops its service when the tool ends, and starts
# no service where one answers already or where the address is not on loopback. Killed with
# SIGKILL, its service ends too; a page server of the user's own at the address they set is used as
# it is; something else at the built-in address, an archive folder it cannot make and the service's
# own complaints reach its standard error.
#
#   launcher_e2e.sh <dorv-twitter-launcher> <twitts-timeline-service> <twitts-archive>
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
for cmd in curl pgrep; do
    command -v "$cmd" >/dev/null || fail "$cmd is missing"
done
mode=
[ "${1:-}" = --built-in-address ] && { mode=$1; shift; }
launcher=$1 service_program=$2 archiver=$3
# shellcheck source=tests/e2e/wait_until.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait_until.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        for child in $(pgrep -P "$pid" || true); do kill "$child" 2>/dev/null || true; done
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/data/dorv-twitter/accounts"
chmod 700 "$work/runtime"
printf '%s\n' '{"id": "own-1", "time": "2026-12-15T10:00:00Z", "text": "my own first post"}' \
    >"$work/data/dorv-twitter/accounts/own_user.jsonl"

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Becomes the launcher: started with & its process id is the launcher's; else call it in ( ).
start_launcher() { # base, then launcher arguments; $data_home instead of $work/data when set
    local base=$1
    shift
    exec env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="${data_home:-$work/data}" \
        QT_QPA_PLATFORM=offscreen DORV_TIMELINE_BASE="$base" "$launcher" "$@"
}
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_gone() { wait_until 60 gone "$1"; }
children() { pgrep -P "$1" || true; }
# The tool itself, not the launcher asking it for its timeline address or lock (`--print-...`): the
# program is read first and its arguments after, so a process that ends in between has no arguments
# and is not taken for the tool.
program_of() {
    local exe args
    exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 0
    if [[ $exe == */dorv-twitter ]]; then
        args=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || return 0
        [ -n "$args" ] || return 0
        [[ $args == *--print-* ]] && return 0
    fi
    echo "$exe"
}
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        answers "$port" || break
    done
    echo "$port"
}
# Waits until the process PID has become the tool (a launcher that execs it, or runs it as its
# child's parent); false after a minute.
is_tool() { [ "$(program_of "$1")" = "$(readlink -f "$(dirname "$launcher")")/dorv-twitter" ]; }
became_tool() { wait_until 60 is_tool "$1"; }

# A server at 127.0.0.1:PORT that is not ours: "answers" answers every request with a page of its
# own, "silent" accepts connections and never answers. Its "listening" line goes to LOG.
foreign_server() { # port, kind, log
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 5, ReuseAddr => 1) or die;
        print "listening\n";
        STDOUT->flush;
        if ($ARGV[1] eq "silent") { sleep 3600; }
        while (my $c = $s->accept) {
            <$c>;
            print $c "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nsomething else\n";
            close $c;
        }' "$1" "$2" >"$3" 2>&1 &
    pids+=("$!")
    wait_until 60 grep -q listening "$3" || fail "the foreign server on port $1 did not start: $(cat "$3")"
}

# The launcher's children once the tool runs: sets $tool and $service (empty for none). The
# launcher first asks the tool for its address and lock and waits for its service to be ready,
# which on a busy machine takes a while.
children_found() {
    service='' tool=''
    for child in $(children "$1"); do
        case $(program_of "$child") in
        */twitts-timeline-service) service=$child ;;
        */dorv-twitter) tool=$child ;;
        esac
    done
    [ -n "$tool" ] || gone "$1"
}
find_children() { wait_until 120 children_found "$1" && [ -n "$tool" ]; }

# In a network namespace of its own (see below): the built-in address held by something that is not
# our service is refused with one line, by the launcher and by twitts-archive alike.
if [ "${mode:-}" = --built-in-address ]; then
    ip link set lo up || fail "no loopback in the network namespace"
    builtin=$(env -u DORV_TIMELINE_BASE "$(dirname "$launcher")/dorv-twitter" --print-timeline-base)
    [[ $builtin =~ ^http://127\.0\.0\.1:([0-9]+)$ ]] || { echo "built-in address $builtin is not on loopback; skipped" >&2; exit 0; }
    port=${BASH_REMATCH[1]}
    for kind in answers silent; do
        foreign_server "$port" "$kind" "$work/$kind.log"
        start_launcher "" --archive-folder "$work/archive" >"$work/$kind.out" 2>"$work/$kind.err" &
        pid=$!
        pids+=("$pid")
        became_tool "$pid" || true
        case $kind in
        answers) said="something that is not the timeline service answers at $builtin" ;;
        silent) said="something at $builtin accepts connections but does not answer" ;;
        esac
        grep -q "$said" "$work/$kind.err" || fail "the $kind server was not reported: $(cat "$work/$kind.err")"
        grep -q "cannot listen" "$work/$kind.err" && fail "a service was tried beside the $kind server"
        [ -z "$(children "$pid")" ] || fail "a service was started beside the $kind server"
        kill -TERM "$pid"
        wait_gone "$pid" || fail "the tool did not end"

        status=0
        env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
            "$archiver" --archive-folder "$work/archive" sample_short >"$work/archiver-$kind.out" \
            2>"$work/archiver-$kind.err" || status=$?
        [ "$status" -eq 1 ] || fail "twitts-archive beside the $kind server ended with $status"
        if [ "$(wc -l <"$work/archiver-$kind.err")" -ne 1 ] || ! grep -q "$said" "$work/archiver-$kind.err"; then
            fail "twitts-archive beside the $kind server did not say it in one line: $(cat "$work/archiver-$kind.err")"
        fi
        kill "${pids[-1]}" "${pids[-2]}" 2>/dev/null || true
        wait "${pids[-2]}" 2>/dev/null || true
    done
    echo "built-in address: a foreign and a silent server refused in one line by the launcher and twitts-archive"
    exit 0
fi

# Started on a free port: the archive, the service with the sample and own accounts, the tool.
# A port taken by another job between the probe and the start shows as no service of ours.
service='' tool='' pid=''
for attempt in $(seq 5); do
    port=$((20000 + RANDOM % 40000))
    answers "$port" && continue
    base=http://127.0.0.1:$port
    start_launcher "$base" --archive-folder "$work/archive" >"$work/launcher.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    find_children "$pid" || true
    [ -n "$tool" ] || fail "the tool did not start: $(cat "$work/launcher.log")"
    [ -n "$service" ] && break
    echo "port $port was taken by another server (attempt $attempt), trying another" >&2
    kill "$tool"
    wait "$pid" || true
done
[ -n "$service" ] || fail "the launcher started no service in 5 attempts: $(cat "$work/launcher.log")"
[ -f "$work/archive/Twitts.mdb" ] || fail "no archive was made in the archive folder"
[ "$(readlink "/proc/$tool/cwd")" = "$work/archive" ] || fail "the tool does not run in the archive folder"
page=$(curl -sf --max-time 60 "$base/statuses/user_timeline/sample_short.rss/?page=1") || page=
[[ $page == *'<item>'* ]] || fail "the service does not serve the sample accounts"
page=$(curl -sf --max-time 60 "$base/statuses/user_timeline/own_user.rss/?page=1") || page=
[[ $page == *'my own first post'* ]] || fail "the service does not serve the user's own accounts"

# A second start while the tool runs ends at once and starts nothing (one that stayed would hang
# the test until its time-out: how long a busy machine takes to start it is no failure).
(start_launcher "$base" --archive-folder "$work/archive") || fail "the second start exited with $?"
[ "$(pgrep -c -f -- "--port $port")" -eq 1 ] || fail "a second service was started"

# The tool ends (as when its window closes): the launcher stops its service and ends.
kill -TERM "$tool"
wait_gone "$pid" || fail "the launcher still runs after the tool ended"
kill -0 "$service" 2>/dev/null && fail "the service still runs after the tool ended"
answers "$port" && fail "something still answers at $base after the tool ended"

# Where a service answers already, or the address is not on loopback, the launcher starts none
# and becomes the tool.
"$service_program" --port 0 >"$work/other.log" 2>&1 &
other=$!
pids+=("$other")
other_base=
serving_other() { other_base=$(sed -n 's/^Serving .* at \(http:[^ ]*\)$/\1/p' "$work/other.log") && [ -n "$other_base" ]; }
wait_until 60 serving_other || true
[ -n "$other_base" ] || fail "the other service did not start: $(cat "$work/other.log")"
for base in "$other_base" http://timeline.example.org:47601; do
    start_launcher "$base" --archive-folder "$work/archive" >"$work/launcher.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    became_tool "$pid" || fail "for $base the launcher did not become the tool: $(cat "$work/launcher.log")"
    [ -z "$(children "$pid")" ] || fail "for $base the launcher started a service"
    kill -TERM "$pid"
    wait_gone "$pid" || fail "the tool did not end"
done
# One broken file among the user's own accounts leaves that folder out, with the reason, and
# stops nothing else: the other folders are still served.
mkdir -p "$work/broken" "$work/good"
echo 'not json' >"$work/broken/bad.jsonl"
printf '%s\n' '{"id": "g-1", "time": "2026-12-15T10:00:00Z", "text": "still served"}' >"$work/good/good_user.jsonl"
"$service_program" --port 0 --offline --data "$work/good" --data "$work/broken" >"$work/mixed.log" 2>"$work/mixed.err" &
mixed=$!
pids+=("$mixed")
mixed_base=
serving_mixed() { mixed_base=$(sed -n 's/^Serving .* at \(http:[^ ]*\)$/\1/p' "$work/mixed.log") && [ -n "$mixed_base" ]; }
wait_until 60 serving_mixed || true
[ -n "$mixed_base" ] || fail "a service with one broken folder did not start: $(cat "$work/mixed.err")"
grep -q "bad.jsonl.*are not served" "$work/mixed.err" || fail "the broken file was not named: $(cat "$work/mixed.err")"
page=$(curl -sf --max-time 60 "$mixed_base/statuses/user_timeline/good_user.rss/?page=1") || page=
[[ $page == *'still served'* ]] || fail "the good folder is not served beside a broken one"
kill "$mixed"

# A launcher killed with SIGKILL takes its service with it: a later start finds the address free
# and serves the accounts folder as it is then. The service's complaint about a broken file of the
# user's reaches the launcher's standard error.
mkdir -p "$work/data2/dorv-twitter/accounts"
echo 'not json' >"$work/data2/dorv-twitter/accounts/broken.jsonl"
port=$(free_port)
base=http://127.0.0.1:$port
data_home=$work/data2 start_launcher "$base" --archive-folder "$work/archive2" >"$work/killed.out" 2>"$work/killed.err" &
pid=$!
pids+=("$pid")
find_children "$pid" || fail "the tool did not start: $(cat "$work/killed.err")"
[ -n "$service" ] || fail "the launcher started no service: $(cat "$work/killed.err")"
grep -q "broken.jsonl:1: not a JSON object.*are not served" "$work/killed.err" ||
    fail "the service's complaint did not reach the launcher's standard error: $(cat "$work/killed.err")"
kill -KILL "$pid"
wait_gone "$service" || fail "the service still runs after its launcher was killed with SIGKILL"
kill -TERM "$tool"
wait_gone "$tool" || fail "the tool did not end"

# A page server of the user's own at the address they set (DORV_TIMELINE_BASE) is used as it is:
# no complaint, and no service started beside it.
port=$(free_port)
foreign_server "$port" answers "$work/foreign.log"
start_launcher "http://127.0.0.1:$port" --archive-folder "$work/archive" >"$work/foreign.out" 2>"$work/foreign.err" &
pid=$!
pids+=("$pid")
became_tool "$pid" || fail "the launcher did not start the tool on the user's own server: $(cat "$work/foreign.err")"
[ -z "$(children "$pid")" ] || fail "a service was started beside the user's own server"
[ ! -s "$work/foreign.err" ] || fail "the user's own server was complained about: $(cat "$work/foreign.err")"
kill -TERM "$pid"
wait_gone "$pid" || fail "the tool did not end"

# At the built-in address, only our service is used: in a network of its own, where that port is
# free for the test whatever else runs on the machine.
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    unshare --net "$0" --built-in-address "$launcher" "$service_program" "$archiver" ||
        fail "the built-in address's checks failed"
else
    echo "the built-in address's checks need root and a network namespace; skipped" >&2
fi

# An archive folder that cannot be made: the launcher says so and starts nothing anywhere.
: >"$work/not_a_folder"
status=0
(data_home=$work/not_a_folder/data start_launcher "$base") >"$work/unwritable.out" 2>"$work/unwritable.err" ||
    status=$?
[ "$status" -ne 0 ] || fail "the launcher ended with 0 without an archive folder"
grep -q "cannot make or enter the archive folder $work/not_a_folder/data/dorv-twitter" "$work/unwritable.err" ||
    fail "the unmade folder was not reported: $(cat "$work/unwritable.err")"
pgrep -f -- "--port $port" >/dev/null && fail "a service was started without an archive folder"

echo "launcher: archive made, service started with sample and own accounts and stopped with the tool," \
    "none started twice, none where one answers or off loopback; its service ends with it under SIGKILL;" \
    "the user's own server used as it is; an unmade folder and the service's complaints reported on standard error"
