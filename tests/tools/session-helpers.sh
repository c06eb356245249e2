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
