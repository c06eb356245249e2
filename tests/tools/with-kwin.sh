#!/usr/bin/env bash
# Runs a command in a Wayland session of its own: KWin on its virtual backend, without X11, on a private D-Bus session
# bus without service activation, as the user nobody (with a private home, data and runtime folder) when started as
# root, like with-sway.sh; the command's executable must be readable by that user. KWin offers its fake input to a
# program that a desktop entry in XDG_DATA_HOME/applications names; the command may write one there.
#   with-kwin.sh COMMAND [ARGUMENT...]
# In the command's environment: WAYLAND_DISPLAY, HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME,
# DBUS_SESSION_BUS_ADDRESS; DISPLAY is unset. The exit status is the command's; everything started is stopped when it
# ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

usage() {
    sed -n '2,9p' "$0" >&2
    exit 2
}

inside=0
while [ $# -gt 0 ]; do
    case "$1" in
    --inside) inside=1 ;;
    --) shift && break ;;
    -*) usage ;;
    *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || usage

if [ "$inside" = 0 ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-kwin.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/home/.config" "$scratch/home/.local/share/applications" "$scratch/runtime" "$scratch/kwin"
    # The installed binary has a file capability that makes exec fail here; a copy (keeping its name, which its
    # platform plugin is found by) has none.
    cp "$(command -v kwin_wayland)" "$scratch/kwin/kwin_wayland"
    chmod 700 "$scratch/runtime"
    write_bus_config "$scratch/bus.conf" unix:tmpdir=/tmp
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chmod 755 "$scratch" "$scratch/kwin"
        chown -R 65534:65534 "$scratch/home" "$scratch/runtime"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    options=(--inside)
    status=0
    # Its own network namespace: KWin would take the X display :0, an abstract socket every test shares.
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u SWAYSOCK -u XDG_CURRENT_DESKTOP \
        -u QT_QPA_PLATFORM HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" \
        XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" KWIN="$scratch/kwin/kwin_wayland" \
        unshare --net "${as_user[@]}" dbus-run-session --config-file="$scratch/bus.conf" -- \
        "${BASH_SOURCE[0]}" "${options[@]}" "$@" || status=$?
    exit "$status"
fi

# Inside: as the session's user, on its bus.
kwin_pid=
# shellcheck disable=SC2317 # run by the traps
stop() {
    if [ -n "$kwin_pid" ]; then
        kill "$kwin_pid" 2>/dev/null || true
        wait "$kwin_pid" 2>/dev/null || true
    fi
}
trap stop EXIT
forward_signals

"$KWIN" --virtual --width 1280 --height 800 --socket wayland-k >"$XDG_RUNTIME_DIR/kwin.log" 2>&1 &
kwin_pid=$!
unset KWIN
wait_until 400 "$kwin_pid" test -S "$XDG_RUNTIME_DIR/wayland-k" || {
    echo "with-kwin.sh: KWin did not start:" >&2
    cat "$XDG_RUNTIME_DIR/kwin.log" >&2 || true
    exit 1
}
export WAYLAND_DISPLAY=wayland-k

run_command_group "$@"
