#!/usr/bin/env bash
# Runs a command beside xfce4-panel with its systray plugin, a StatusNotifierItem host (and XEmbed tray), on the
# X server and session bus of the caller (with-xvfb.sh gives both); its settings live in a private folder.
#   with-xfce-panel.sh COMMAND [ARGUMENT...]
# The exit status is the command's; the panel is stopped when the command ends.
set -euo pipefail
# shellcheck source=session-helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"
[ $# -gt 0 ] || { sed -n '2,5p' "$0" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || {
    echo "with-xfce-panel.sh: needs DISPLAY and DBUS_SESSION_BUS_ADDRESS (run it under with-xvfb.sh)" >&2
    exit 2
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-xfce.XXXXXX")
panel=
settings=
stop() {
    for pid in $panel $settings; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap stop EXIT

export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data"
channels="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$channels"
# One panel along the top holding only the systray plugin; with a configuration the panel asks nothing at start.
cat >"$channels/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML

# The settings daemon would otherwise be started by the bus, with the bus's environment: the user's own settings.
xfconfd=$(compgen -G "/usr/lib/*/xfce4/xfconf/xfconfd" | head -n 1)
"$xfconfd" >"$scratch/xfconfd.log" 2>&1 &
settings=$!
NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >"$scratch/panel.log" 2>&1 &
panel=$!
wait_until 600 "$panel" gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher || {
    echo "with-xfce-panel.sh: the panel's tray did not start:" >&2
    cat "$scratch/panel.log" >&2
    exit 1
}

status=0
"$@" || status=$?
exit "$status"
