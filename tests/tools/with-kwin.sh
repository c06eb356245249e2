#!/usr/bin/env bash
# Runs a command in a KDE Plasma Wayland session of its own: KWin on its virtual backend, on a private D-Bus session
# bus without service activation, in a network namespace of its own (X display numbers and abstract sockets of
# other tests never collide). Run as root, everything, the command included, runs as the user nobody with a private
# home and runtime folder; the command's executable must be readable by that user.
#   with-kwin.sh COMMAND [ARGUMENT...]
# In the command's environment: WAYLAND_DISPLAY, HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME (KWin grants
# its fake input to a program a desktop entry in its applications folder names), DBUS_SESSION_BUS_ADDRESS,
# XDG_CURRENT_DESKTOP=KDE, kglobalaccel (inside KWin) on the bus, and CORVANE_TEST_PANEL, a shell command that runs waybar's tray (the StatusNotifierItem
# host; plasmashell needs far more of Plasma) until it is stopped. DISPLAY is unset. The exit status is the
# command's; everything started is stopped when it ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

if [ "${1:-}" != --inside ]; then
    [ $# -gt 0 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-kwin.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    # The installed binary has a file capability that makes its exec fail here; a copy keeps the name, which
    # chooses its Qt platform plugin.
    mkdir -p "$scratch/kwin"
    cp "$(command -v kwin_wayland)" "$scratch/kwin/kwin_wayland"
    status=0
    run_session_as_user "$scratch" "${BASH_SOURCE[0]}" --inside "$scratch/kwin/kwin_wayland" "$@" || status=$?
    exit "$status"
fi

# Inside: as the session's user, on its bus.
kwin=$2
shift 2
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

# KWin offers its fake input to a program that a desktop entry here names; the command may write one.
export XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_DATA_HOME/applications"
env -u QT_QPA_PLATFORM -u DISPLAY XDG_SESSION_TYPE=wayland \
    "$kwin" --virtual --width 1280 --height 800 --socket wayland-k >"$XDG_RUNTIME_DIR/kwin.log" 2>&1 &
kwin_pid=$!
# kglobalaccel runs inside KWin: tests of the global keys need it as much as the socket.
# shellcheck disable=SC2317 # run by wait_until
kwin_ready() {
    test -S "$XDG_RUNTIME_DIR/wayland-k" && gdbus call --session --dest org.freedesktop.DBus \
        --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetNameOwner org.kde.kglobalaccel
}
wait_until 600 "$kwin_pid" kwin_ready || {
    echo "with-kwin.sh: KWin did not start:" >&2
    cat "$XDG_RUNTIME_DIR/kwin.log" >&2
    exit 1
}
export WAYLAND_DISPLAY=wayland-k XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
CORVANE_TEST_PANEL=$(write_waybar_tray_panel "$XDG_CONFIG_HOME/waybar")
export CORVANE_TEST_PANEL
run_command_group "$@"
