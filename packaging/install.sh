#!/bin/sh
# Installs the Corvane.app beside this script, as the release zip holds them. See usage below.
set -eu
umask 022

identifier=org.corvane.Corvane
here=$(cd "$(dirname "$0")" && pwd)

# The program speaks Chinese where the system's language is Chinese, English everywhere else.
chinese=0
case "${LANGUAGE:-}:${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" in
zh* | :zh*) chinese=1 ;;
esac
say() { # chinese english
    if [ "$chinese" = 1 ]; then printf '%s\n' "$1"; else printf '%s\n' "$2"; fi
}
die() { # chinese english
    say "install.sh: $1" "install.sh: $2" >&2
    exit 1
}

usage() {
    if [ "$chinese" = 1 ]; then
        cat <<'EOF'
用法：./install.sh [--system] [--prefix 目录] [--uninstall]
把这个文件夹里的 Corvane.app 装给当前用户，不需要 root：
  ~/.local/lib/corvane/Corvane.app   程序本身（装在这里的程序能自己更新）
  ~/.local/bin/corvane               命令（指向程序的链接）
  ~/.local/share/applications/org.corvane.Corvane.desktop 和 ~/.local/share/icons 里的图标
已经用 install.sh 装过的会被替换，旧的程序留在 lib/corvane/Corvane.app.previous。
  --system      给所有用户装在 /usr/local 下（需要 root）；这样装的程序要用新的 install.sh 更新
  --prefix 目录 装在这个目录下（目录/lib/corvane、目录/bin、目录/share）
  --uninstall   删除 install.sh 装过的文件（和安装时用同样的 --system 或 --prefix），账号和设置会保留
  --help        显示这段说明
EOF
    else
        cat <<'EOF'
Usage: ./install.sh [--system] [--prefix DIR] [--uninstall]
Installs the Corvane.app of this folder for the current user, without root:
  ~/.local/lib/corvane/Corvane.app   the program (installed here it updates itself)
  ~/.local/bin/corvane               the command (a link to the program)
  ~/.local/share/applications/org.corvane.Corvane.desktop and the icon in ~/.local/share/icons
A copy installed by install.sh before is replaced; the old program is kept as lib/corvane/Corvane.app.previous.
  --system      install for every user under /usr/local (needs root); update such a copy with a newer install.sh
  --prefix DIR  install under DIR (DIR/lib/corvane, DIR/bin, DIR/share)
  --uninstall   remove what install.sh installed (with the same --system or --prefix); accounts and settings stay
  --help        show this text
EOF
    fi
}

action=install_copy
system=0
prefix=
while [ $# -gt 0 ]; do
    case "$1" in
    --system) system=1 ;;
    --uninstall) action=uninstall_copy ;;
    --prefix)
        [ $# -ge 2 ] || die "--prefix 后面要跟一个目录。" "--prefix needs a folder."
        prefix=$2
        shift
        ;;
    --prefix=*) prefix=${1#--prefix=} ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
    esac
    shift
done

newline='
'
per_user=0
if [ -n "$prefix" ]; then
    case "$prefix" in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
    datadir=$prefix/share
elif [ "$system" = 1 ]; then
    [ "$(id -u)" -eq 0 ] || die "--system 是给所有用户安装，需要 root：sudo ./install.sh --system" \
        "--system installs for every user and needs root: sudo ./install.sh --system"
    prefix=/usr/local
    datadir=$prefix/share
else
    case "${HOME:-}" in /*) ;; *) die "没有设置 HOME。" "HOME is not set." ;; esac
    per_user=1
    prefix=$HOME/.local
    # Desktops look for applications and icons in XDG_DATA_HOME when it is set.
    case "${XDG_DATA_HOME:-}" in /*) datadir=$XDG_DATA_HOME ;; *) datadir=$HOME/.local/share ;; esac
fi
case "$prefix$datadir" in *"$newline"*) die "安装目录的名字里不能有换行。" "The installation folder's name cannot hold a line break." ;; esac
prefix=${prefix%/}
lib=$prefix/lib/corvane
target=$lib/Corvane.app
previous=$target.previous
command=$prefix/bin/corvane
entry=$datadir/applications/$identifier.desktop
icon=$datadir/icons/hicolor/scalable/apps/$identifier.svg
# Every path install.sh made, one a line, folders before what they hold: --uninstall removes exactly these.
manifest=$lib/installed-files

packaged() { # bundle: its Info.plist names the package manager that installed it
    grep -q '<key>CVPackageManager</key>' "$1/Contents/Info.plist" 2>/dev/null
}

recorded=
record() { # path
    case "$newline$recorded" in *"$newline$1$newline"*) return 0 ;; esac
    recorded="$recorded$1$newline"
}

# Creates folder and its missing parents, recording each one it creates.
make_folder() { # folder
    [ -d "$1" ] && return 0
    make_folder "$(dirname "$1")"
    mkdir "$1"
    record "$1"
}

uninstall_copy() {
    [ -f "$manifest" ] || die "$prefix 下没有 install.sh 装的 Corvane（没有 $manifest）。" \
        "There is no Corvane installed by install.sh under $prefix ($manifest is missing)."
    # Last made, first removed, so each folder is empty when its turn comes.
    paths=$(sed -n '1!G;h;$p' "$manifest")
    rm -f "$manifest"
    # An update or an installation that was stopped halfway leaves its staging copy beside the program.
    rm -rf "$lib/.Corvane.app.updating" "$lib/.Corvane.app.installing"
    printf '%s\n' "$paths" | while IFS= read -r path; do
        case "$path" in
        "$prefix" | "$prefix"/* | "$datadir" | "$datadir"/*) ;;
        *) continue ;; # never anything outside the installation's folders
        esac
        if [ "$path" = "$target" ] || [ "$path" = "$previous" ]; then
            rm -rf "$path"
        elif [ -d "$path" ] && [ ! -L "$path" ]; then
            rmdir "$path" 2>/dev/null || true # kept: something else lives there now
        else
            rm -f "$path"
        fi
    done
    say "已卸载 $target。账号和设置没有删除。" "Removed $target. Accounts and settings are kept."
}

bundle_version() { # bundle
    sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}' "$1/Contents/Info.plist"
}

data_folder_name() { # bundle
    name=$(sed -n '/<key>CVDataDirectoryName<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}' "$1/Contents/Info.plist")
    printf '%s' "${name:-Corvane}"
}

# A new version may convert the accounts to a format older ones cannot read: the user's data folder is copied
# first, beside itself. Per user only: --system and --prefix cannot know whose data the copy will open.
back_up_data() {
    [ "$per_user" = 1 ] || return 0
    data=$datadir/$(data_folder_name "$source_app")
    [ -d "$data" ] || return 0
    backup=$data.backup-$(date +%Y%m%d-%H%M%S)
    [ ! -e "$backup" ] || return 0
    cp -pR "$data" "$backup"
    say "数据已备份到 $backup。" "Your data is backed up in $backup."
}

# Writes the desktop entry with Exec naming the installed command, quoted as desktop entries quote arguments.
write_entry() { # template entry command
    quoted=$(printf '%s' "$3" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
    while IFS= read -r line; do
        case "$line" in
        Exec=*) printf 'Exec="%s"\n' "$quoted" ;;
        *) printf '%s\n' "$line" ;;
        esac
    done <"$1" >"$2.new"
    mv -f "$2.new" "$2"
}

install_copy() {
    # The package manager keeps its own record of its files; install.sh must neither replace nor shadow them.
    managed=
    if [ -e /usr/bin/corvane ] || [ -L /usr/bin/corvane ]; then
        managed=/usr/bin/corvane
    elif packaged /usr/lib/corvane/Corvane.app; then
        managed=/usr/lib/corvane/Corvane.app
    elif packaged "$target"; then
        managed=$target
    fi
    if [ -n "$managed" ]; then
        die "Corvane 已经用系统的软件包管理器安装（$managed）。请用软件包管理器（例如 apt）更新或卸载它，不要用 install.sh。" \
            "Corvane is installed by the system's package manager ($managed). Update or remove it with the package manager (for example apt), not with install.sh."
    fi
    source_app=$here/Corvane.app
    template=$here/share/applications/$identifier.desktop
    source_icon=$here/share/icons/hicolor/scalable/apps/$identifier.svg
    for file in "$source_app/Contents/MacOS/corvane" "$source_app/Contents/Info.plist" "$template" "$source_icon"; do
        [ -f "$file" ] || die "安装包不完整，缺少 $file。请重新解压下载的 zip 文件。" \
            "The package is incomplete: $file is missing. Unpack the downloaded zip file again."
    done
    version=$(bundle_version "$source_app")
    if [ -e "$command" ] && [ ! -L "$command" ]; then
        die "$command 已经存在，而且不是 install.sh 装的。请先把它移走。" \
            "$command exists and was not installed by install.sh. Move it away first."
    fi
    if [ -s "$manifest" ]; then
        recorded=$(cat "$manifest")$newline
    fi

    back_up_data
    make_folder "$lib"
    # Copied beside the target first, so a failed copy never leaves half a program in its place. The modes
    # are kept: the bundle's signature covers them, and only a signed copy updates itself.
    staging=$lib/.Corvane.app.installing
    rm -rf "$staging"
    cp -pR "$source_app" "$staging"
    [ "$(id -u)" -ne 0 ] || chown -R 0:0 "$staging"
    kept=
    if [ -d "$target" ]; then
        rm -rf "$previous"
        mv "$target" "$previous"
        record "$previous"
        kept=$(bundle_version "$previous")
    fi
    mv "$staging" "$target"
    record "$target"

    make_folder "$prefix/bin"
    rm -f "$command"
    ln -s ../lib/corvane/Corvane.app/Contents/MacOS/corvane "$command"
    record "$command"

    make_folder "$(dirname "$entry")"
    write_entry "$template" "$entry" "$command"
    record "$entry"
    make_folder "$(dirname "$icon")"
    cp "$source_icon" "$icon"
    record "$icon"

    printf '%s' "$recorded" >"$manifest.new"
    mv -f "$manifest.new" "$manifest"

    say "已安装 Corvane $version：$target" "Installed Corvane $version: $target"
    if [ -n "$kept" ]; then
        say "之前的版本 $kept 留在 $previous。" "The previous version $kept is kept in $previous."
    fi
    case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) say "命令：$command（$prefix/bin 不在 PATH 里）" "Command: $command ($prefix/bin is not on PATH)" ;;
    esac
}

"$action"
