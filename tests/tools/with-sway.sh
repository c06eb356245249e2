#!/usr/bin/env bash
# Runs a command in a Wayland session of its own: sway on the headless backend, optionally with waybar's tray (a
# StatusNotifierItem host), on a private D-Bus session bus without service activation. sway refuses to run as root,
# so when started as root everything, the command included, runs as the user nobody with a private home and
# runtime folder; the command's executable must be readable by that user.
#   with-sway.sh [--waybar] COMMAND [ARGUMENT...]
# In the command's environment: WAYLAND_DISPLAY, HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, DBUS_SESSION_BUS_ADDRESS,
# SWAYSOCK, XDG_CURRENT_DESKTOP=sway, and without --waybar CORVANE_TEST_PANEL, a shell command that runs waybar's
# tray until it is stopped; DISPLAY is unset. The exit status is the command's; everything started is stopped when it ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

usage() {
    sed -n '2,8p' "$0" >&2
    exit 2
}

waybar=0
inside=0
while [ $# -gt 0 ]; do
    case "$1" in
    --waybar) waybar=1 ;;
    --inside) inside=1 ;;
    --) shift && break ;;
    -*) usage ;;
    *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || usage

if [ "$inside" = 0 ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-sway.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/home/.config" "$scratch/runtime"
    chmod 700 "$scratch/runtime"
    write_bus_config "$scratch/bus.conf" unix:tmpdir=/tmp
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chmod 755 "$scratch"
        chown -R 65534:65534 "$scratch/home" "$scratch/runtime"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    options=(--inside)
    [ "$waybar" = 0 ] || options+=(--waybar)
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u SWAYSOCK -u XDG_CURRENT_DESKTOP \
        HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config" \
        "${as_user[@]}" dbus-run-session --config-file="$scratch/bus.conf" -- \
        "${BASH_SOURCE[0]}" "${options[@]}" "$@" || status=$?
    exit "$status"
fi

# Inside: as the session's user, on its bus.
sway_pid=
waybar_pid=
# shellcheck disable=SC2317 # run by the traps
stop() {
    for pid in $waybar_pid $sway_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop EXIT
forward_signals

started() { # what pid command...
    wait_until 400 "$2" "${@:3}" || {
        echo "with-sway.sh: $1 did not start:" >&2
        cat "$XDG_RUNTIME_DIR"/*.log >&2 || true
        exit 1
    }
}

mkdir -p "$XDG_CONFIG_HOME/sway"
cat >"$XDG_CONFIG_HOME/sway/config" <<'EOF'
output HEADLESS-1 resolution 1280x800 background #3b4252 solid_color
xwayland disable
EOF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$XDG_CONFIG_HOME/sway/config" >"$XDG_RUNTIME_DIR/sway.log" 2>&1 &
sway_pid=$!
socket() { compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | grep -v '\.lock$' | head -n 1; }
started sway "$sway_pid" socket
WAYLAND_DISPLAY=$(basename "$(socket)")
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n 1 || true)
export WAYLAND_DISPLAY SWAYSOCK

panel=$(write_waybar_tray_panel "$XDG_CONFIG_HOME/waybar")
if [ "$waybar" = 1 ]; then
    bash -c "$panel" >"$XDG_RUNTIME_DIR/waybar.log" 2>&1 &
    waybar_pid=$!
    started "waybar's tray" "$waybar_pid" gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher
else
    export CORVANE_TEST_PANEL=$panel
fi
export XDG_CURRENT_DESKTOP=sway
run_command_group "$@"
