#!/bin/sh
# Every text the window shows has its translation: lupdate reads the sources into a copy of the
# translation, as `ui_lupdate` does, and no message may be new or unfinished there.
#
#   translation_complete.sh <lupdate> <source root> <file.ts> <source>...
set -eu
lupdate=$1 root=$2 ts=$3
shift 3
copy=$(mktemp --suffix=.ts)
trap 'rm -f "$copy"' EXIT
cp "$ts" "$copy"
"$lupdate" -I "$root" -no-obsolete -locations none "$@" -ts "$copy" >/dev/null
if grep -B2 'type="unfinished"' "$copy"; then
    echo "FAIL: the messages above have no translation in $ts (build the target ui_lupdate, then translate them)" >&2
    exit 1
fi
cmp -s "$ts" "$copy" || { diff "$ts" "$copy" >&2; echo "FAIL: $ts is not what lupdate makes of the sources" >&2; exit 1; }
echo "PASS: $(grep -c '<message>' "$ts") messages translated"
