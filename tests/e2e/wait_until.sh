# shellcheck shell=bash
# Sourced by the end-to-end scripts, which wait for the condition they need (a window, a row, a
# picture drawn), never for a fixed time: on a busy machine a start or a picture can take many
# times what it takes on a quiet one, so the bounds are generous and only catch a hang.

# wait_until <seconds> <command...>: runs the command every tenth of a second until it succeeds
# (0), or until the seconds have passed (1).
wait_until() {
    local deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
