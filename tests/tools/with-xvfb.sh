#!/usr/bin/env bash
# Runs a command against an X server of its own: a fresh Xvfb on a free display, with DISPLAY set,
# QT_QPA_PLATFORM=xcb, and a private D-Bus session that ends with the command.
#   with-xvfb.sh [--no-dbus] [--screen WIDTHxHEIGHTxDEPTH] [--second-screen WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENT...]
# --no-dbus: no private session bus; the command keeps the caller's (or none).
# --screen: the size of screen 0, 1280x800x24 unless given.
# --second-screen: adds screen 1 of that size (DISPLAY stays on screen 0; clients reach the other as :N.1).
# The exit status is the command's; the server is stopped when the command ends, however it ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

usage() {
    sed -n '2,8p' "$0" >&2
    exit 2
}

dbus=1
screen=1280x800x24
second=()
while [ $# -gt 0 ]; do
    case "$1" in
    --no-dbus) dbus=0 ;;
    --screen)
        [ $# -ge 2 ] || usage
        screen=$2
        shift
        ;;
    --second-screen)
        [ $# -ge 2 ] || usage
        second=(-screen 1 "$2")
        shift
        ;;
    --) shift && break ;;
    -*) usage ;;
    *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || usage

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-xvfb.XXXXXX")
server=
# shellcheck disable=SC2317 # run by the traps
stop() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap stop EXIT
forward_signals

# -displayfd: the server takes the first free display itself and writes its number once it accepts
# connections, so tests started side by side never race for a number.
# -noreset: otherwise the server resets when its last client leaves and forgets held keys.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 "$screen" "${second[@]}" -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
server=$!
number=
read -r -t 30 number <"$scratch/display" || true
if [ -z "$number" ]; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
wait_until 200 "$server" xdpyinfo || {
    echo "with-xvfb.sh: no answer from Xvfb on $DISPLAY:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
}

export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
if [ "$dbus" = 1 ]; then
    # Without a bus of its own, Qt may start a session bus that outlives the command.
    set -- dbus-run-session -- "$@"
fi
run_command_group "$@"
