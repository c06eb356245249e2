#!/usr/bin/env bash
# Whole-process speed of the data check over a legacy file of 10,000 accounts:
# "corvane --migrate-data" first migrates cv.secrets (accounts.json, baseline, settings), then
# only checks. Goal: under 1 second each. Run by tools/corvane-dev bench, or with BUILD_DIR set.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build-release}
corvane="$build/Corvane.app/Contents/MacOS/corvane"
[ -x "$corvane" ] || { echo "migrate_data: $corvane is not built" >&2; exit 1; }
entries=${ENTRIES:-10000}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
data="$scratch/data"
mkdir -p "$data"

# The legacy file in the layout NSKeyedArchiver writes, made with Python's plistlib.
python3 - "$data/cv.secrets" "$entries" <<'PY'
import plistlib, sys
from plistlib import UID
path, count = sys.argv[1], int(sys.argv[2])
objects = ["$null", None]
keys, values = [], []
for i in range(count):
    objects.append("Account %05d" % i)
    keys.append(UID(len(objects) - 1))
for i in range(count):
    objects.append("otpauth://totp/Example:user%d@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example" % i)
    values.append(UID(len(objects) - 1))
objects.append({"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]})
objects[1] = {"NS.keys": keys, "NS.objects": values, "$class": UID(len(objects) - 1)}
archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID(1)}, "$objects": objects}
with open(path, "wb") as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
PY

run() { # label expected-status
    local start end status
    start=$(date +%s%N)
    HOME="$scratch" XDG_DATA_HOME="$scratch/xdg-data" XDG_CONFIG_HOME="$scratch/xdg-config" \
        "$corvane" --migrate-data --data-dir "$data" >"$scratch/out" 2>"$scratch/err" || {
        echo "migrate_data: $1 failed: $(cat "$scratch/err")" >&2
        exit 1
    }
    end=$(date +%s%N)
    status=$(sed -n 's/^status=//p' "$scratch/out")
    [ "$status" = "$2" ] || { echo "migrate_data: $1 reported status=$status" >&2; exit 1; }
    local ms=$(((end - start) / 1000000))
    local verdict="goal met"
    [ "$ms" -lt 1000 ] || verdict="GOAL MISSED"
    printf 'migrate_data %-28s %6d ms  (%s entries, goal < 1000 ms: %s)\n' "$1" "$ms" "$entries" "$verdict"
}

run "first run (migrates)" migrated
run "second run (checks)" already-migrated
