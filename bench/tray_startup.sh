#!/usr/bin/env bash
# Start-up of the tray program next to two peers, each with 100 accounts, on a private X server with a
# real tray host (trayer): the time from launch to the tray icon shown (the program's icon window
# embedded in the tray) and the resident memory 5 s after launch. Each program is started RUNS times
# (5 unless set), taking turns; the medians are compared. Goal: Corvane starts faster than each peer and
# uses at most half its memory. Run by tools/corvane-dev bench, or with BUILD_DIR set.
#
# The peers, Debian's keepassxc and otpclient, are installed when missing:
# - KeePassXC: a database of 100 entries, each with its otpauth URL, opened at start with
#   --pw-stdin; its tray icon is turned on in its settings (it is off by default) together with
#   "minimise to tray on start", so that, like Corvane, it shows nothing but its icon.
# - OTPClient has no tray icon at all, so the point measured is its main window mapped, with its
#   database of 100 tokens loaded; its password comes from the Secret Service (gnome-keyring on the
#   private bus), so no password dialogue stands in the way.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build-release}
corvane="$build/Corvane.app/Contents/MacOS/corvane"
[ -x "$corvane" ] || { echo "tray_startup: $corvane is not built" >&2; exit 1; }
runs=${RUNS:-5}
accounts=${ACCOUNTS:-100}
settle_ms=5000   # memory is read this long after launch
timeout_ms=30000 # the longest wait for a program's icon or window

# The first pass installs what is missing and starts the second inside its own X server and D-Bus session.
if [ "${CORVANE_TRAY_STARTUP_INSIDE:-0}" != 1 ]; then
    missing=()
    for p in keepassxc otpclient python3-cryptography xvfb x11-utils xdotool trayer dbus gnome-keyring \
        libsecret-tools libglib2.0-bin; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        echo "Installing: ${missing[*]}"
        "${sudo[@]}" apt-get update
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
    fi
    # Keep the caller's desktop and session bus out of it.
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS CORVANE_TRAY_STARTUP_INSIDE=1 \
        BUILD_DIR="$build" "$top/tests/tools/with-xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-tray-startup.XXXXXX")
trayer_pid=
keyring_pid=
program_pid=
# shellcheck disable=SC2317 # run by the traps
stop() { # pid
    [ -n "$1" ] || return 0
    if ! kill -TERM "$1" 2>/dev/null; then
        wait "$1" 2>/dev/null || true
        return 0
    fi
    local i
    for ((i = 0; i < 50; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
# shellcheck disable=SC2317 # run by the traps
cleanup() {
    stop "$program_pid"
    stop "$trayer_pid"
    stop "$keyring_pid"
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

milliseconds() { echo $(($(date +%s%N) / 1000000)); }

# Waits until the command succeeds; fails after the given milliseconds.
wait_until() { # timeout-ms command...
    local deadline=$(($(milliseconds) + $1))
    shift
    until "$@"; do
        [ "$(milliseconds)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# One of the class's windows that the tray host has taken in: its parent is no longer the root window.
embedded_window() { # class
    local window parent
    for window in $(xdotool search --classname "$1" 2>/dev/null); do
        parent=$(xwininfo -children -id "$window" 2>/dev/null | sed -n 's/^ *Parent window id: //p')
        if [ -n "$parent" ] && [[ $parent != *"(the root window)"* ]]; then
            echo "$window"
            return 0
        fi
    done
    return 1
}

# One of the class's windows that is mapped (with no window manager, mapped is viewable).
mapped_window() { # class
    local windows
    windows=$(xdotool search --onlyvisible --classname "$1" 2>/dev/null) || return 1
    [ -n "$windows" ] && echo "${windows%%$'\n'*}"
}

# OTPClient's main window, mapped: it shows only once the database is open. (xdotool matches one
# pattern, without regard to case, against every field named.)
main_window() { # class
    local windows
    windows=$(xdotool search --all --onlyvisible --classname --name "^$1\$" 2>/dev/null) || return 1
    [ -n "$windows" ] && echo "${windows%%$'\n'*}"
}

session_has() { # bus name
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

median() { # numbers...
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

home="$scratch/home"
mkdir -p "$home/xdg-data" "$home/xdg-config" "$home/xdg-cache" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_DATA_HOME="$home/xdg-data" XDG_CONFIG_HOME="$home/xdg-config"
export XDG_CACHE_HOME="$home/xdg-cache" XDG_RUNTIME_DIR="$home/runtime"
password="corvane-bench"

# The same accounts for everyone, made before anything runs (the command line refuses to add while the
# tray copy runs).
for ((i = 0; i < accounts; i++)); do
    echo "otpauth://totp/Example:user$i@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example"
done >"$scratch/accounts.txt"
"$corvane" import "$scratch/accounts.txt" >"$scratch/import.out"
count=$("$corvane" list | wc -l)
[ "$count" -eq "$accounts" ] || { echo "tray_startup: Corvane holds $count accounts, not $accounts" >&2; exit 1; }

/usr/bin/python3 - "$scratch" "$accounts" "$password" <<'PY'
import base64, json, os, sys
from xml.sax.saxutils import escape
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

scratch, count, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
url = "otpauth://totp/Example:user%d@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example"

# KeePassXC: a KeePass 2 XML export for keepassxc-cli import; the "otp" field is where it keeps TOTP.
uuid = lambda: base64.b64encode(os.urandom(16)).decode()
entries = "".join(
    "<Entry><UUID>%s</UUID><String><Key>Title</Key><Value>Account %d</Value></String>"
    "<String><Key>UserName</Key><Value>user%d@example.com</Value></String>"
    "<String><Key>otp</Key><Value ProtectInMemory=\"True\">%s</Value></String></Entry>"
    % (uuid(), i, i, escape(url % i)) for i in range(count))
with open(os.path.join(scratch, "keepassxc.xml"), "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8" standalone="yes"?><KeePassFile><Meta><Generator>bench'
            '</Generator><DatabaseName>bench</DatabaseName></Meta><Root><Group><UUID>%s</UUID><Name>Root</Name>'
            '%s</Group></Root></KeePassFile>' % (uuid(), entries))

# OTPClient 3.x database: IV (16) and salt (32), then the JSON array (with its NUL) sealed with AES-256-GCM
# under the header as associated data, tag last. Key: PBKDF2-SHA512, 100,000 rounds, over the password and its NUL.
tokens = [{"type": "TOTP", "label": "user%d@example.com" % i, "issuer": "Example", "secret": "JBSWY3DPEHPK3PXP",
           "digits": 6, "algo": "SHA1", "period": 30} for i in range(count)]
plain = json.dumps(tokens, separators=(",", ":")).encode() + b"\0"
iv, salt = os.urandom(16), os.urandom(32)
key = PBKDF2HMAC(hashes.SHA512(), 32, salt, 100000).derive(password.encode() + b"\0")
with open(os.path.join(scratch, "otpclient.enc"), "wb") as f:
    f.write(iv + salt + AESGCM(key).encrypt(iv, plain, iv + salt))
PY

printf '%s\n%s\n' "$password" "$password" |
    keepassxc-cli import -q -p "$scratch/keepassxc.xml" "$scratch/bench.kdbx" >"$scratch/keepassxc-import.log" 2>&1 || {
    echo "tray_startup: keepassxc-cli import failed:" >&2
    cat "$scratch/keepassxc-import.log" >&2
    exit 1
}
printf '%s\n' "$password" >"$scratch/password"
mkdir -p "$XDG_CONFIG_HOME/keepassxc"
cat >"$XDG_CONFIG_HOME/keepassxc/keepassxc.ini" <<'INI'
[General]
CheckForUpdates=false
UpdateCheckMessageShown=true

[GUI]
ShowTrayIcon=true
MinimizeToTray=true
MinimizeOnStartup=true
INI
cat >"$XDG_CONFIG_HOME/otpclient.cfg" <<CFG
[config]
db_path=$scratch/otpclient.enc
use_secret_service=true
show_memlock_warning=false
CFG

# The Secret Service, without a display so it never prompts; it holds OTPClient's password.
printf '%s' "$password" | env -u DISPLAY gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$scratch/keyring.log" 2>&1 &
keyring_pid=$!
wait_until 20000 session_has org.freedesktop.secrets || {
    echo "tray_startup: gnome-keyring did not start:" >&2
    cat "$scratch/keyring.log" >&2
    exit 1
}
printf '%s' "$password" |
    secret-tool store --label=OTPClient xdg:schema com.github.paolostivanin.OTPClient string main_pwd

trayer --edge top --align left --widthtype request --height 32 --SetDockType false --transparent false \
    >"$scratch/trayer.log" 2>&1 &
trayer_pid=$!
# Its window exists once it runs; it stays unmapped while it holds no icon.
wait_until 20000 xdotool search --classname trayer >/dev/null || {
    echo "tray_startup: trayer did not start:" >&2
    cat "$scratch/trayer.log" >&2
    exit 1
}

names=(Corvane KeePassXC OTPClient)
points=("tray icon embedded" "tray icon embedded" "main window mapped (no tray icon)")
classes=(corvane keepassxc otpclient)
probes=(embedded_window embedded_window main_window)
declare -A start_ms rss_kib pss_kib
failed_runs=0

# In the background job itself, so that its process id is the program's.
launch() { # index stdin-file
    case $1 in
    0) exec "$corvane" <"$2" ;;
    1) exec keepassxc --pw-stdin "$scratch/bench.kdbx" <"$2" ;;
    2) exec otpclient <"$2" ;;
    esac
}

measure() { # index run
    local index=$1 run=$2 log="$scratch/${classes[$1]}-$2.log" started elapsed
    local stdin=/dev/null
    [ "$index" -eq 1 ] && stdin="$scratch/password"
    started=$(milliseconds)
    launch "$index" "$stdin" >"$log" 2>&1 &
    program_pid=$!
    until "${probes[$index]}" "${classes[$index]}" >/dev/null; do
        elapsed=$(($(milliseconds) - started))
        if [ "$elapsed" -ge "$timeout_ms" ] || ! kill -0 "$program_pid" 2>/dev/null; then
            echo "tray_startup: ${names[$index]} run $run: no ${points[$index]} after $elapsed ms; its output:" >&2
            tail -n 20 "$log" >&2
            failed_runs=$((failed_runs + 1))
            stop "$program_pid"
            program_pid=
            return 0
        fi
        sleep 0.01
    done
    elapsed=$(($(milliseconds) - started))
    local rest=$((started + settle_ms - $(milliseconds)))
    [ "$rest" -le 0 ] || sleep "$((rest / 1000)).$(printf '%03d' $((rest % 1000)))"
    local rss pss
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status" 2>/dev/null || true)
    pss=$(awk '/^Pss:/ { print $2 }' "/proc/$program_pid/smaps_rollup" 2>/dev/null || true)
    if [ -z "$rss" ]; then
        echo "tray_startup: ${names[$index]} run $run ended before its memory was read; its output:" >&2
        tail -n 20 "$log" >&2
        failed_runs=$((failed_runs + 1))
    # KeePassXC's window title names the database once it is open (unlocked).
    elif [ "$index" -eq 1 ] && ! xdotool search --name '^bench - KeePassXC$' >/dev/null 2>&1; then
        echo "tray_startup: KeePassXC run $run has not opened its database within $((settle_ms / 1000)) s" >&2
        failed_runs=$((failed_runs + 1))
    else
        start_ms[$index]+="$elapsed "
        rss_kib[$index]+="$rss "
        [ -z "$pss" ] || pss_kib[$index]+="$pss "
    fi
    stop "$program_pid"
    program_pid=
}

# Taking turns, so that a busy moment of the machine does not fall on one program only.
for ((run = 1; run <= runs; run++)); do
    for index in 0 1 2; do
        measure "$index" "$run"
    done
done

declare -A median_start median_rss median_pss
for index in 0 1 2; do
    # shellcheck disable=SC2086 # the lists are space-separated numbers
    {
        median_start[$index]=$(median ${start_ms[$index]:-})
        median_rss[$index]=$(median ${rss_kib[$index]:-})
        median_pss[$index]=$(median ${pss_kib[$index]:-})
    }
done

mib() { awk -v k="$1" 'BEGIN { if (k == "nan") print "n/a"; else printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }

echo "tray_startup: $accounts accounts, medians of $runs runs; memory $((settle_ms / 1000)) s after launch; load:$(uptime | sed 's/.*load average//')"
printf '  %-10s %-34s %9s %9s %9s\n' program "point measured" "start ms" "RSS MiB" "PSS MiB"
for index in 0 1 2; do
    printf '  %-10s %-34s %9s %9s %9s\n' "${names[$index]}" "${points[$index]}" "${median_start[$index]}" \
        "$(mib "${median_rss[$index]}")" "$(mib "${median_pss[$index]}")"
done
for index in 0 1 2; do
    printf '  %-10s runs: start ms %s; RSS KiB %s\n' "${names[$index]}" "${start_ms[$index]:-none }" \
        "${rss_kib[$index]:-none }"
done
for index in 1 2; do
    start_ratio=$(ratio "${median_start[0]}" "${median_start[$index]}")
    rss_ratio=$(ratio "${median_rss[0]}" "${median_rss[$index]}")
    pss_ratio=$(ratio "${median_pss[0]}" "${median_pss[$index]}")
    verdict="goal met"
    awk -v s="$start_ratio" -v r="$rss_ratio" 'BEGIN { exit !(s != "n/a" && r != "n/a" && s < 1 && r <= 0.5) }' ||
        verdict="GOAL MISSED"
    printf '  Corvane / %-10s start %5sx  RSS %5sx  PSS %5sx  (goal: start < 1x, RSS <= 0.5x: %s)\n' \
        "${names[$index]}" "$start_ratio" "$rss_ratio" "$pss_ratio" "$verdict"
done
if [ "$failed_runs" -gt 0 ]; then
    echo "tray_startup: $failed_runs of $((runs * 3)) runs failed and are left out" >&2
    exit 1
fi
