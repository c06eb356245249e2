# Shared by the with-*.sh launchers, which source it: waiting for a service to come up, a session bus on which
# nothing can be activated, and running the command in a process group of its own.
# shellcheck shell=bash

# wait_until LIMIT PID COMMAND [ARGUMENT...]: runs COMMAND quietly every 50 ms until it succeeds. Fails after
# LIMIT tries, or as soon as process PID has ended when one is given (an empty PID watches nothing).
wait_until() {
    local limit=$1 pid=$2 tries=0
    shift 2
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt "$limit" ] || { [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; }; then
            return 1
        fi
        sleep 0.05
    done
}

# write_bus_config FILE ADDRESS: a session bus configuration listening on ADDRESS with no service folders, so no
# service (a desktop portal, a second keyring) is started behind the test's back.
write_bus_config() {
    cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

command_group=
# shellcheck disable=SC2317 # run by the traps
interrupt() {
    if [ -n "$command_group" ]; then
        kill -"$1" -- "-$command_group" 2>/dev/null || true
    else
        exit $((128 + $2))
    fi
}

# forward_signals: from now on HUP, INT and TERM end the script, or once run_command_group has started the
# command, reach the command and everything it started.
forward_signals() {
    trap 'interrupt HUP 1' HUP
    trap 'interrupt INT 2' INT
    trap 'interrupt TERM 15' TERM
}

# run_command_group COMMAND [ARGUMENT...]: runs COMMAND with this script's input in a process group of its own
# (dbus-run-session, for one, does not pass signals on) and exits with its status.
run_command_group() {
    setsid "$@" <&0 &
    command_group=$!
    local status
    while :; do
        status=0
        wait "$command_group" || status=$?
        # A signal ends the wait early: the command has been told to stop, so wait again for its end.
        kill -0 "$command_group" 2>/dev/null || break
    done
    exit "$status"
}

# write_waybar_tray_panel FOLDER: writes a configuration of waybar with only its tray (a StatusNotifierItem host)
# into FOLDER and prints the shell command that runs it.
write_waybar_tray_panel() {
    mkdir -p "$1"
    cat >"$1/config" <<'JSON'
{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": {"icon-size": 22, "spacing": 8}}
JSON
    printf 'exec waybar -c %q' "$1/config"
}

# run_session_as_user SCRATCH [--system-bus] COMMAND [ARGUMENT...]: runs COMMAND with a private HOME
# (SCRATCH/home), XDG_RUNTIME_DIR (SCRATCH/runtime) and XDG_CONFIG_HOME, in a D-Bus session without service
# activation. As root, it runs as the user nobody, in a network namespace of its own (loopback up), and with
# --system-bus in a mount namespace too, where a private system bus that allows everything takes the system bus's
# path. Exits with COMMAND's status.
run_session_as_user() {
    local scratch=$1
    shift
    local system_bus=0
    if [ "$1" = --system-bus ]; then
        system_bus=1
        shift
    fi
    mkdir -p "$scratch/home/.config" "$scratch/runtime"
    chmod 700 "$scratch/runtime"
    write_bus_config "$scratch/bus.conf" unix:tmpdir=/tmp
    local session=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u SWAYSOCK -u XDG_CURRENT_DESKTOP
        -u XAUTHORITY HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config")
    if [ "$(id -u)" -ne 0 ]; then
        [ "$system_bus" = 0 ] || { echo "a private system bus needs root" >&2; return 2; }
        "${session[@]}" dbus-run-session --config-file="$scratch/bus.conf" -- "$@"
        return
    fi
    chmod 755 "$scratch"
    chown -R 65534:65534 "$scratch/home" "$scratch/runtime"
    local isolate=(unshare --net)
    [ "$system_bus" = 0 ] || isolate+=(--mount --propagation private)
    # shellcheck disable=SC2016 # expanded by the inner shell
    "${isolate[@]}" bash -c '. "$1"; shift; session_in_namespaces "$@"' _ "${BASH_SOURCE[0]}" "$scratch" "$system_bus" \
        "${session[@]}" setpriv --reuid=65534 --regid=65534 --clear-groups \
        dbus-run-session --config-file="$scratch/bus.conf" -- "$@"
}

# The part of run_session_as_user inside the new namespaces, as root: SCRATCH SYSTEM_BUS COMMAND...
session_in_namespaces() {
    local scratch=$1 system_bus=$2 bus_pid=
    shift 2
    ip link set lo up
    if [ "$system_bus" = 1 ]; then
        mkdir -p /run/dbus
        mount -t tmpfs -o mode=755 tmpfs /run/dbus
        write_bus_config "$scratch/system-bus.conf" unix:path=/run/dbus/system_bus_socket
        sed -i -e 's|<type>session</type>|<type>system</type>|' \
            -e 's|<allow own="\*"/>|<allow own="*"/><allow user="*"/>|' "$scratch/system-bus.conf"
        bus_pid=$(dbus-daemon --config-file="$scratch/system-bus.conf" --fork --print-pid=1)
    fi
    local status=0
    "$@" || status=$?
    [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
    return "$status"
}
