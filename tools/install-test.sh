#!/usr/bin/env bash
# Installs Corvane from a release zip (tools/corvane-dev release) as a user would: unzip, then install.sh
# into a scratch HOME whose name holds a space. Runs the installed command, validates the desktop entry,
# checks that the copy is signed, writable and not marked as packaged (so it updates itself), installs
# again over it (the old bundle is kept), uninstalls, and compares every file of HOME with the list from
# before. The same for --prefix (the layout of --system), and --system itself when run as root. With a
# Debian package, also checks that install.sh refuses to install beside it (needs root).
#   tools/install-test.sh Corvane-VERSION.zip [PACKAGE.deb]
set -euo pipefail

fail() {
    echo "install-test.sh: $*" >&2
    exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
    sed -n '2,8p' "$0" >&2
    exit 2
fi
zip=$(realpath "$1")
deb=${2:+$(realpath "$2")}
version=$(basename "$zip" .zip)
version=${version#Corvane-}
# release writes corvane-sign beside the zip.
sign="$(dirname "$zip")/corvane-sign"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-install.XXXXXX")
deb_installed=0
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [ "$deb_installed" = 1 ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q corvane >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "== the zip"
unzip -q "$zip" -d "$scratch/unpacked"
package="$scratch/unpacked/Corvane-$version"
listing=$(cd "$scratch/unpacked" && find . -maxdepth 2 | sort | tr '\n' ' ')
[ "$listing" = ". ./Corvane-$version ./Corvane-$version/Corvane.app ./Corvane-$version/install.sh ./Corvane-$version/share " ] ||
    fail "the zip's top two levels are: $listing"
[ -x "$package/install.sh" ] || fail "install.sh in the zip is not executable"
if command -v shellcheck >/dev/null; then
    shellcheck "$package/install.sh"
fi
"$package/install.sh" --help | grep -q -- --uninstall || fail "install.sh --help does not name --uninstall"

# The program's runtime folder, outside HOME; everything else of the user's lives in HOME.
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" LC_ALL=C.UTF-8 LANGUAGE=en
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME

files_of() { # folder: every path under it with its type and, for files, a digest
    (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k 2)
}

# installed PREFIX DATADIR: checks one installed copy.
installed() {
    local prefix=$1 datadir=$2 bundle="$1/lib/corvane/Corvane.app"
    local entry="$datadir/applications/org.corvane.Corvane.desktop"
    [ -L "$prefix/bin/corvane" ] || fail "$prefix/bin/corvane is not a link"
    [ "$(realpath "$prefix/bin/corvane")" = "$(realpath "$bundle/Contents/MacOS/corvane")" ] ||
        fail "$prefix/bin/corvane does not lead to the installed bundle"
    local reported
    reported=$("$prefix/bin/corvane" --version)
    [ "$reported" = "corvane $version" ] || fail "corvane --version says \"$reported\", the zip is $version"
    [ -f "$datadir/icons/hicolor/scalable/apps/org.corvane.Corvane.svg" ] || fail "no icon in $datadir"
    desktop-file-validate "$entry"
    # Quoted as a desktop entry quotes an argument; the name of the test's HOME holds a space.
    grep -qxF "Exec=\"$prefix/bin/corvane\"" "$entry" || fail "$entry does not start $prefix/bin/corvane: $(grep ^Exec= "$entry")"
    # What the program's own update needs: a signed bundle, not marked as packaged, in a folder the user may change.
    if [ -x "$sign" ]; then
        "$sign" verify "$bundle" >/dev/null || fail "the installed bundle's signature does not hold"
    fi
    grep -q CVPackageManager "$bundle/Contents/Info.plist" && fail "the installed bundle is marked as packaged"
    if ! { [ -O "$bundle" ] && [ -w "$bundle" ] && [ -O "$prefix/lib/corvane" ] && [ -w "$prefix/lib/corvane" ]; }; then
        fail "the installed bundle or its folder is not the user's own"
    fi
    return 0
}

# updates_itself COMMAND: the installed program, offered a newer release by a feed on loopback, goes ahead and
# downloads it (the package is missing, so it stops there) rather than saying it may not replace itself.
updates_itself() {
    local feed="$scratch/feed" port server
    mkdir -p "$feed"
    cp "$(dirname "$zip")/compat.json" "$feed/compat.json"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$feed" >"$scratch/server" 2>&1 &
    server=$!
    for _ in $(seq 100); do
        port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\).*/\1/p' "$scratch/server")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || fail "the feed server did not start: $(cat "$scratch/server")"
    local base="http://127.0.0.1:$port"
    printf '{"tag_name": "v999.0.0", "html_url": "%s/release", "assets": [
        {"name": "compat.json", "browser_download_url": "%s/compat.json", "size": %s},
        {"name": "Corvane-999.0.0.zip", "browser_download_url": "%s/Corvane-999.0.0.zip", "size": 1000,
         "digest": "sha256:%064d"}]}\n' "$base" "$base" "$(stat -c %s "$feed/compat.json")" "$base" 0 >"$feed/latest"
    local status=0
    CV_UPDATE_FEED_URL="$base/latest" XDG_CACHE_HOME="$scratch/cache" "$1" update 2>"$scratch/error" || status=$?
    kill "$server"
    wait "$server" 2>/dev/null || true
    if [ "$status" != 1 ] || ! grep -q "^Download failed" "$scratch/error"; then
        fail "the installed copy does not update itself: $(cat "$scratch/error")"
    fi
}

echo "== install.sh for the user"
home="$scratch/home of a user"
mkdir "$home"
export HOME="$home"
# The user's data from before: it must come through install and uninstall unchanged.
"$package/Corvane.app/Contents/MacOS/corvane" add "Example:alice" \
    "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example"
before=$(files_of "$home")
(cd "$scratch" && "$package/install.sh") | tee "$scratch/output"
# The data folder is copied before the program is replaced, and the copy is the user's to keep.
backup=$(find "$home/.local/share" -maxdepth 1 -name 'Corvane.backup-*')
if [ -z "$backup" ] || ! diff -r "$home/.local/share/Corvane" "$backup" >/dev/null; then
    fail "installing did not back up the data folder"
fi
grep -qF "Your data is backed up in $backup." "$scratch/output" || fail "installing does not say where the data is"
installed "$home/.local" "$home/.local/share"
[ "$(PATH="$home/.local/bin:$PATH" corvane list | cut -f 1)" = "Example:alice" ] ||
    fail "the installed command does not list the user's account"
updates_itself "$home/.local/bin/corvane"

echo "== install.sh over the earlier copy"
output=$("$package/install.sh")
printf '%s\n' "$output"
[[ $output == *"previous version $version is kept in $home/.local/lib/corvane/Corvane.app.previous"* ]] ||
    fail "installing again does not say where the old bundle is kept"
[ -x "$home/.local/lib/corvane/Corvane.app.previous/Contents/MacOS/corvane" ] || fail "the old bundle is not kept"
installed "$home/.local" "$home/.local/share"

echo "== install.sh --uninstall"
"$package/install.sh" --uninstall
[ -d "$backup" ] || fail "uninstalling removed the backup of the data"
rm -rf "$home/.local/share/Corvane.backup-"*
after=$(files_of "$home")
[ "$before" = "$after" ] || fail "uninstalling did not leave HOME as it was: $(diff <(echo "$before") <(echo "$after"))"
if "$package/install.sh" --uninstall 2>"$scratch/error"; then
    fail "uninstalling twice succeeded"
fi
grep -q "There is no Corvane installed by install.sh" "$scratch/error" || fail "uninstalling twice says: $(cat "$scratch/error")"

echo "== install.sh --prefix"
prefix="$scratch/root/usr/local"
mkdir -p "$scratch/root/usr"
"$package/install.sh" --system --prefix "$prefix"
installed "$prefix" "$prefix/share"
"$package/install.sh" --prefix "$prefix" --uninstall
[ -z "$(ls -A "$scratch/root/usr")" ] || fail "uninstalling from $prefix left: $(cd "$scratch/root" && find .)"

echo "== install.sh refuses a packaged copy"
mkdir -p "$prefix/lib/corvane/Corvane.app/Contents"
printf '<plist><dict>\n<key>CVPackageManager</key>\n<string>dpkg</string>\n</dict></plist>\n' \
    >"$prefix/lib/corvane/Corvane.app/Contents/Info.plist"
marked=$(files_of "$scratch/root")
if "$package/install.sh" --prefix "$prefix" 2>"$scratch/error"; then
    fail "install.sh installed over a packaged copy"
fi
grep -qF "Corvane is installed by the system's package manager ($prefix/lib/corvane/Corvane.app)" "$scratch/error" ||
    fail "install.sh refused a packaged copy saying: $(cat "$scratch/error")"
[ "$(files_of "$scratch/root")" = "$marked" ] || fail "install.sh changed files while refusing"

if [ "$(id -u)" -eq 0 ]; then
    if [ -e /usr/local/lib/corvane ] || [ -e /usr/bin/corvane ]; then
        fail "Corvane is installed on this computer already; remove it first (this test installs and removes it)"
    fi
    echo "== install.sh --system"
    # Names only: the digests of everything else under /usr/local would cost more than the test.
    before=$(find /usr/local | sort)
    "$package/install.sh" --system
    installed /usr/local /usr/local/share
    "$package/install.sh" --system --uninstall
    [ "$(find /usr/local | sort)" = "$before" ] || fail "uninstalling from /usr/local did not leave it as it was"

    if [ -n "$deb" ]; then
        echo "== install.sh beside the Debian package"
        deb_installed=1
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
        for mode in "" --system; do
            # shellcheck disable=SC2086 # no mode is no argument
            if "$package/install.sh" $mode 2>"$scratch/error"; then
                fail "install.sh $mode installed beside the Debian package"
            fi
            grep -qF "installed by the system's package manager (/usr/bin/corvane)" "$scratch/error" ||
                fail "install.sh $mode refused the Debian package saying: $(cat "$scratch/error")"
        done
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q corvane >/dev/null
        deb_installed=0
    fi
fi
echo "install-test.sh: Corvane $version installed from $(basename "$zip"), ran and was removed without a trace"
