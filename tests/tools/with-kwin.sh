#!/usr/bin/env bash
# Runs a command in a Wayland session of KWin's own (virtual backend, kglobalaccel inside it) on a private D-Bus
# session bus without service activation. As root everything, the command included, runs as the user nobody with a
# private home and runtime folder; the command's executable must be readable by that user.
#   with-kwin.sh COMMAND [ARGUMENT...]
# In the command's environment: WAYLAND_DISPLAY, HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, DBUS_SESSION_BUS_ADDRESS;
# DISPLAY is unset. The exit status is the command's; everything started is stopped when it ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

[ $# -gt 0 ] || { sed -n '2,7p' "$0" >&2; exit 2; }

if [ "${1:-}" != --inside ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-kwin.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/home/.config" "$scratch/runtime" "$scratch/bin"
    chmod 700 "$scratch/runtime"
    # The installed binary carries a file capability that makes exec fail here; a copy (same name, which its
    # platform plugin needs) has none.
    cp /usr/bin/kwin_wayland "$scratch/bin/kwin_wayland"
    write_bus_config "$scratch/bus.conf" unix:tmpdir=/tmp
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chmod 755 "$scratch" "$scratch/bin"
        chown -R 65534:65534 "$scratch/home" "$scratch/runtime"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_CURRENT_DESKTOP -u QT_QPA_PLATFORM \
        HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config" \
        KWIN_BINARY="$scratch/bin/kwin_wayland" "${as_user[@]}" \
        dbus-run-session --config-file="$scratch/bus.conf" -- "${BASH_SOURCE[0]}" --inside "$@" || status=$?
    exit "$status"
fi
shift

# Inside: as the session's user, on its bus. KWin's X server numbers are shared by every test on the machine, so it
# runs without one.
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

"$KWIN_BINARY" --virtual --width 1280 --height 800 --socket wayland-k >"$XDG_RUNTIME_DIR/kwin.log" 2>&1 &
kwin_pid=$!
unset KWIN_BINARY
wait_until 600 "$kwin_pid" gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetNameOwner org.kde.kglobalaccel || {
    echo "with-kwin.sh: KWin did not start:" >&2
    cat "$XDG_RUNTIME_DIR/kwin.log" >&2 || true
    exit 1
}
export WAYLAND_DISPLAY=wayland-k
run_command_group "$@"
