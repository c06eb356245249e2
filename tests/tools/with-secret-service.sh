#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a private D-Bus session with a
# gnome-keyring-daemon whose login collection is unlocked, and temporary HOME and XDG folders.
#   with-secret-service.sh [--no-service] COMMAND [ARGUMENT...]
# --no-service: a private bus on which no Secret Service exists (and none can be started).
# The daemon and the bus end with the command; the folders are removed.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"

no_service=0
if [ "${1:-}" = --no-service ]; then
    no_service=1
    shift
fi
[ $# -gt 0 ] || { sed -n '2,6p' "$0" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-secrets.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
# Without a display no unlock prompt can appear and wait for a person.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

if [ "$no_service" = 1 ]; then
    write_bus_config "$scratch/bus.conf" "unix:dir=$scratch/runtime"
    exec dbus-run-session --config-file="$scratch/bus.conf" -- "$@"
fi

owned() { # name
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
inner() {
    printf '%s' corvane-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    local daemon=$!
    # Calling the service before the daemon owns its name would start a second daemon.
    if ! wait_until 200 "$daemon" owned org.freedesktop.secrets; then
        echo "gnome-keyring-daemon did not start" >&2
        kill $daemon 2>/dev/null || true
        return 1
    fi
    local status=0
    "$@" || status=$?
    kill $daemon 2>/dev/null || true
    wait $daemon 2>/dev/null || true
    return $status
}
export -f owned inner wait_until
exec dbus-run-session -- bash -c 'inner "$@"' inner "$@"
