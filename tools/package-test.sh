#!/usr/bin/env bash
# Installs a built Debian package as a user would (apt-get install ./corvane_….deb), runs the installed
# /usr/bin/corvane (the version, the command line, the tray on a private X server with a tray host), then
# purges the package and checks that none of its files is left. Needs root; refuses to touch a corvane
# package that is already installed.
#   tools/package-test.sh PACKAGE.deb
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$top/tools/$(basename "$0")"

fail() {
    echo "package-test.sh: $*" >&2
    exit 1
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# Our tray icon once the tray host has embedded it: an X window of our class whose parent is not the root.
icon_embedded() {
    local window
    for window in $(xdotool search --classname corvane 2>/dev/null); do
        xwininfo -children -id "$window" | grep -q '^ *Parent window id: .*(the root window)' || return 0
    done
    return 1
}

lock_held() {
    ! flock -n "$XDG_RUNTIME_DIR/org.corvane.Corvane.lock" true 2>/dev/null
}

# Run by the main part under with-xvfb.sh: a tray host, then the installed program until its icon is in the tray.
if [ "${1:-}" = --tray ]; then
    trayer --edge top --align left --widthtype request --height 32 --SetDockType false --transparent false &
    trayer=$!
    wait_until 20 xdotool search --classname trayer >/dev/null || fail "trayer did not start"
    /usr/bin/corvane &
    tray=$!
    wait_until 30 icon_embedded || fail "the installed program's icon did not appear in the tray"
    lock_held || fail "the installed program runs without holding its running-copy lock"
    kill -0 "$tray" || fail "the installed program ended"
    kill "$tray" "$trayer"
    wait "$tray" "$trayer" 2>/dev/null || true
    echo "tray: icon embedded, running-copy lock held"
    exit 0
fi

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    sed -n '2,6p' "$0" >&2
    exit 2
fi
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"
deb=$(realpath "$1")
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
# The plugins Qt loads at run time, which no linker dependency names.
for plugin in libqt6svg6 qt6-wayland qt6-image-formats-plugins; do
    dpkg-deb -f "$deb" Depends | grep -qw "$plugin" || fail "the package does not depend on $plugin"
done
dpkg-deb -f "$deb" Recommends | grep -qw qt6-translations-l10n || fail "the package does not recommend qt6-translations-l10n"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is installed already; remove it first (this test purges it)"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-package.XXXXXX")
installed=0
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [ "$installed" = 1 ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "== apt-get install $deb"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb"
dpkg -L "$package" | sort >"$scratch/files"
for file in /usr/bin/corvane /usr/lib/corvane/Corvane.app/Contents/MacOS/corvane \
    /usr/lib/corvane/Corvane.app/Contents/Info.plist /usr/share/applications/org.corvane.Corvane.desktop \
    /usr/share/applications/org.corvane.Corvane.Typing.desktop \
    /usr/share/icons/hicolor/scalable/apps/org.corvane.Corvane.svg \
    /usr/share/metainfo/org.corvane.Corvane.metainfo.xml /usr/share/man/man1/corvane.1.gz \
    /usr/share/bash-completion/completions/corvane /usr/share/doc/corvane/copyright; do
    grep -qx "$file" "$scratch/files" || fail "the package does not hold $file"
    [ -e "$file" ] || fail "$file is not installed"
done
# The packaged bundle leaves its updates to the package manager.
grep -q '<key>CVPackageManager</key>' /usr/lib/corvane/Corvane.app/Contents/Info.plist ||
    fail "the installed bundle is not marked as packaged"

# The program's data and runtime folders are the test's own, never root's.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_RUNTIME_DIR="$scratch/runtime" LC_ALL=C.UTF-8 LANGUAGE=en
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
cd "$HOME"

echo "== corvane --version, add, list"
[ "$(command -v corvane)" = /usr/bin/corvane ] || fail "corvane is not /usr/bin/corvane on PATH"
reported=$(corvane --version)
[ "$reported" = "corvane $version" ] || fail "corvane --version says \"$reported\", the package is $version"
corvane add "Example:alice" "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example"
listed=$(corvane list)
printf '%s\n' "$listed"
[[ $listed =~ ^Example:alice$'\t'[0-9]{6}$'\t'[0-9]+$ ]] || fail "corvane list printed an unexpected list"

echo "== the tray under Xvfb"
"$top/tests/tools/with-xvfb.sh" "$self" --tray

echo "== apt-get purge $package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package"
installed=0
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is still installed after the purge"
fi
dpkg -L "$package" >/dev/null 2>&1 && fail "dpkg still lists files of $package"
left=()
while IFS= read -r file; do
    # Shared folders such as /usr/share stay; what the package alone brought must be gone.
    if [ -L "$file" ] || [ -f "$file" ] || { [ -d "$file" ] && [[ $file == */corvane* || $file == *Corvane* ]]; }; then
        left+=("$file")
    fi
done <"$scratch/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after the purge: ${left[*]}"
echo "package-test.sh: $package $version installed, ran and was purged without a trace ($(wc -l <"$scratch/files") paths checked)"
