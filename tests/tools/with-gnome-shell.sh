#!/usr/bin/env bash
# Runs a command in a GNOME Shell Wayland session of its own (headless, software rendering, with XWayland), on a
# private D-Bus session bus without service activation and a private system bus in a mount and network namespace
# of their own. Needs root; everything, the command included, runs as the user nobody with a private home and
# runtime folder; the command's executable must be readable by that user.
#   with-gnome-shell.sh COMMAND [ARGUMENT...]
# In the command's environment: WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (XWayland), HOME, XDG_RUNTIME_DIR,
# XDG_CONFIG_HOME, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=GNOME, and CORVANE_TEST_PANEL, a shell command that
# enables the AppIndicator extension (the StatusNotifierItem host) until it is stopped. The exit status is the
# command's; everything started is stopped when it ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

if [ "${1:-}" != --inside ]; then
    [ $# -gt 0 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-gnome.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    status=0
    run_session_as_user "$scratch" --system-bus "${BASH_SOURCE[0]}" --inside "$@" || status=$?
    exit "$status"
fi

# Inside: as the session's user, on its bus.
shift
extension=ubuntu-appindicators@ubuntu.com
pids=()
# shellcheck disable=SC2317 # run by the traps
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop EXIT
forward_signals

started() { # what pid command...
    wait_until 600 "$2" "${@:3}" || {
        echo "with-gnome-shell.sh: $1 did not start:" >&2
        cat "$XDG_RUNTIME_DIR"/*.log >&2 || true
        exit 1
    }
}

# The settings service is not activated on this bus: started here, it keeps the settings in the private home.
/usr/libexec/dconf-service >"$XDG_RUNTIME_DIR/dconf.log" 2>&1 &
pids+=($!)
started "the settings service" "${pids[-1]}" gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetNameOwner ca.desrt.dconf
dconf write /org/gnome/shell/disable-user-extensions false
dconf write /org/gnome/shell/enabled-extensions "@as []"
dconf write /org/gnome/shell/welcome-dialog-last-shown-version "'999'"

env -u QT_QPA_PLATFORM -u DISPLAY XDG_SESSION_TYPE=wayland \
    gnome-shell --headless --wayland --virtual-monitor 1280x800 >"$XDG_RUNTIME_DIR/gnome-shell.log" 2>&1 &
pids=("$!" "${pids[@]}")
started "GNOME Shell" "${pids[0]}" grep -q "GNOME Shell started" "$XDG_RUNTIME_DIR/gnome-shell.log"
started XWayland "${pids[0]}" grep -q "Using public X11 display" "$XDG_RUNTIME_DIR/gnome-shell.log"
DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$XDG_RUNTIME_DIR/gnome-shell.log" | head -n 1)
XAUTHORITY=$(compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" | head -n 1)
export DISPLAY XAUTHORITY WAYLAND_DISPLAY=wayland-0 XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
started XWayland "${pids[0]}" xdpyinfo

# The panel's tray is the extension: enabling it starts the StatusNotifierWatcher, disabling it ends it.
cat >"$XDG_RUNTIME_DIR/appindicator-panel.sh" <<EOF
dconf write /org/gnome/shell/enabled-extensions "['$extension']"
sleep infinity &
trap 'kill \$!; dconf write /org/gnome/shell/enabled-extensions "@as []"; exit 0' TERM INT
wait
EOF
export CORVANE_TEST_PANEL="exec bash $XDG_RUNTIME_DIR/appindicator-panel.sh"
run_command_group "$@"
