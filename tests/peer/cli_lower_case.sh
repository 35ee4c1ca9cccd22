#!/bin/bash
# Names mtools stores in lower case (8.3 entries with the lower-case flags of
# byte 12) and a label with a space, through zobrel-cli: ls, ls --json and
# info show them as mdir does, paths find them in either case, get and
# get -r write the names mcopy writes, and after a rename, a move and a
# replacement mdir still shows what zobrel-cli shows and fsck.fat finds the
# volume sound.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
export LC_ALL=C.UTF-8
cli() { "$ZOBREL_CLI" "$@"; }

img="$work/lower.img"
sav="$work/lower.sav"
mkfs.fat -C -F 12 -f 2 -r 112 -s 2 -S 512 -R 1 -M 0xF9 -g 2/9 -i 0c0ffee0 "$img" 720 >/dev/null
check_geometry "$img"
mlabel -i "$img" "::WORK DISK"
mkdir -p "$work/host/src"
# NAME|FLAGS: the byte 12 mcopy writes for each name.
names=("readme.txt|18" "NOTES.txt|10" "main.C|08" "Makefile|00" "UPPER.TXT|00")
for entry in "${names[@]}"; do
  name="${entry%%|*}"
  printf 'the file %s\n' "$name" >"$work/host/$name"
  mcopy -i "$img" "$work/host/$name" ::/
done
mmd -i "$img" ::/src
printf 'util\n' >"$work/host/src/util.h"
mcopy -i "$img" "$work/host/src/util.h" ::/src
python3 - "$img" "${names[@]}" <<'PY' || fail "mcopy did not store the names with the flags this check is about"
import sys
image = open(sys.argv[1], 'rb').read()
root = image[7 * 512:14 * 512]
flags = {bytes(root[i:i + 11]): root[i + 12] for i in range(0, len(root), 32) if root[i] not in (0, 0xE5) and root[i + 11] != 0x0F}
for entry in sys.argv[2:]:
    name, want = entry.split('|')
    base, _, ext = name.upper().partition('.')
    key = base.ljust(8).encode()[:8] + ext.ljust(3).encode()
    assert flags.get(key) == int(want, 16), (name, flags.get(key))
assert flags.get(b'SRC        ') == 0x08, flags.get(b'SRC        ')
PY
"$SAVCONV" to-sav "$img" "$sav"
cp "$sav" "$work/before.sav"

echo "== ls, ls --json and info"
# check_listing FLAT SAV: every folder's ls --json against the slots and mdir.
check_listing() {
  local folder
  for folder in / SRC; do
    cli ls "$2" -d "$folder" --json >"$work/list.json" || fail "ls -d $folder --json failed"
    python3 "$here/compare_listing.py" "$1" "$folder" "$work/list.json" || fail "ls -d $folder disagrees with mdir"
  done
}
check_listing "$img" "$sav"
cli ls "$sav" >"$work/ls.txt" || fail "ls failed"
# Slot, name and extension columns, and the label row.
for row in "1 readme.txt .txt" "2 NOTES.txt .txt" "3 main.C .C" "5 MAKEFILE 18" "6 UPPER.TXT .TXT" "7 src <DIR>"; do
  awk '{print $1, $2, $3}' "$work/ls.txt" | grep -qx "$row" || fail "ls has no row '$row':
$(cat "$work/ls.txt")"
done
grep -q '^0  WORK DISK  *<VOL>  ' "$work/ls.txt" || fail "ls shows the label as $(head -1 "$work/ls.txt")"
grep -q '"label":"WORK DISK"' "$work/list.json" || fail "ls --json has no label WORK DISK"
cli info "$sav" | grep -qx 'Label:        WORK DISK' || fail "info shows no label WORK DISK"
cli info "$sav" --json | grep -q '"label":"WORK DISK"' || fail "info --json has no label WORK DISK"
cli ls "$sav" -d src --json | grep -q '"directory":"/src"' || fail "ls -d src does not name the folder /src"

echo "== paths in either case"
for path in readme.txt README.TXT Readme.Txt /src/util.h SRC/UTIL.H src/../NOTES.TXT; do
  [[ -n "$(cli cat "$sav" "$path")" ]] || fail "cat $path finds nothing"
done

echo "== get and get -r write the names mcopy writes"
mkdir "$work/one" "$work/all" "$work/mcopy"
cli get "$sav" -o "$work/one" README.TXT src/UTIL.H || fail "get of two files failed"
[[ "$(ls "$work/one" | tr '\n' ' ')" == "readme.txt util.h " ]] || fail "get wrote $(ls "$work/one")"
cli get "$sav" -r -o "$work/all" || fail "get -r failed"
mcopy -s -m -i "$img" '::*' "$work/mcopy/" || fail "mcopy -s cannot copy the image out"
diff -r "$work/mcopy" "$work/all" || fail "get -r wrote other names than mcopy -s"
cmp -s "$sav" "$work/before.sav" || fail "reading changed the image"

echo "== a rename, a move and a replacement"
cli mv "$sav" readme.txt README.TXT || fail "mv readme.txt README.TXT failed"
cli mv "$sav" NOTES.txt src/ || fail "mv NOTES.txt src/ failed"
printf 'replaced\n' >"$work/host/main.C"
cli put "$sav" "$work/host/main.C" || fail "put main.C failed"
cli ls "$sav" | awk '{print $2}' | grep -qx README.TXT || fail "a name given in upper case still shows in lower case"
cli ls "$sav" -d src | awk '{print $2}' | grep -qx NOTES.txt || fail "a moved file lost its case"
cli ls "$sav" | awk '{print $2}' | grep -qx main.C || fail "a replaced file lost its case"
[[ "$(cli cat "$sav" main.c)" == replaced ]] || fail "main.C was not replaced"
sound_image "$sav" "the rename, the move and the replacement" "$work/edit.img"
check_listing "$work/edit.img" "$sav"
echo "lower-case names and the label: shown, found and copied out as mtools does"
