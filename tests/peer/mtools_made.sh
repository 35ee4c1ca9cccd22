#!/bin/bash
# Images made by mtools alone list the same through zobrel-cli: mkfs.fat
# formats, mmd, mcopy, mren, mattrib and mlabel fill the volume, and every
# folder's `ls --json` must agree with the slots on disk and with mdir,
# mshowfat and mattrib (compare_listing.py), `label` with mlabel, and
# `ls --long-names` must show the long names.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mren mattrib
export LC_ALL=C.UTF-8

img="$work/made.img"
sav="$work/made.sav"

# With code page 932, mtools gives a Japanese long name a short alias in
# code page 932 (テスト~1.TXT). Only that copy uses it: mtools 4.0 reading
# with code page 932 appends a stray '_' to the names it prints, and writes a
# Japanese name that fits 8.3 in characters but not in bytes as a broken
# short name without a long name, so the Japanese name here is a long one.
printf 'default_codepage=932\n' > "$work/cp932.conf"
japanese="テスト文書のとても長い名前.txt"

# Folders made by mmd, parents first.
folders=(
  "My Documents"
  "My Documents/Old Letters"
  "My Documents/Old Letters/2019 Archive"
  "src"
  "src/lib"
  "Projects"
  "docs"
)

# Host files copied in by mcopy: FOLDER|NAME, "/" for the root.
files=(
  "/|CONFIG.SYS"                        # upper-case 8.3: no long name
  "/|readme.txt"                        # lower-case 8.3
  "/|Quarterly Report 2024.final.txt"   # spaces, several dots, three long-name slots
  "/|a.b.c.d"                           # dots only
  "/|Exactly13.txt"                     # one full long-name slot, no end mark
  "/|Twenty-six characters!.txt"        # two full long-name slots
  "/|MixedCase.Txt"
  "/|x y"
  "/|NOTES.TXT"
  "/|$japanese"
  "My Documents|Letter to Anna.txt"
  "My Documents/Old Letters|readme.txt"
  "My Documents/Old Letters/2019 Archive|January Invoice.pdf"
  "My Documents/Old Letters/2019 Archive|TOTAL.CSV"
  "src|main.c"
  "src|Makefile"
  "src/lib|String Utilities.h"
)

# Renames by mren: FROM|TO. mren refuses a change of case alone (the same
# 8.3 name), so the case changes come with a change of name.
renames=(
  "MixedCase.Txt|Renamed To A Longer Name.txt"   # long name to long name
  "x y|SHORT.TXT"                                # long name to upper-case 8.3
  "NOTES.TXT|Meeting notes.txt"                  # 8.3 to long name
  "src/main.c|src/Main Program.C"                # lower-case 8.3 to long name
  "src/lib|src/Library Files"                    # a folder, lower-case 8.3 to long name
  "Projects|PROJ"                                # a folder, mixed case to upper-case 8.3
  "docs|Documentation"                           # a folder, lower-case 8.3 to mixed case
)

# Attribute changes by mattrib: FLAGS|PATH (after the renames).
attributes=(
  "+r|CONFIG.SYS"
  "+h +s|readme.txt"
  "-a|a.b.c.d"
  "+r +h +s -a|$japanese"
  "+a|src"
  "+r +h|My Documents"
  "+s|My Documents/Old Letters/2019 Archive"
  "+r +h +s +a|My Documents/Old Letters/2019 Archive/TOTAL.CSV"
  "-a|src/Library Files/String Utilities.h"
)

# Every folder of the finished image: LONG PATH|8.3 PATH, as mdir names them.
listed=(
  "/|/"
  "My Documents|MYDOCU~1"
  "My Documents/Old Letters|MYDOCU~1/OLDLET~1"
  "My Documents/Old Letters/2019 Archive|MYDOCU~1/OLDLET~1/2019AR~1"
  "src|SRC"
  "src/Library Files|SRC/LIBRAR~1"
  "PROJ|PROJ"
  "Documentation|DOCUME~1"
)

make_mtools_image() {
  local entry folder name flags path
  mkfs.fat -C -F 12 -f 2 -r 112 -s 2 -S 512 -R 1 -M 0xF9 -g 2/9 -i 5e6f7a8b "$img" 720 >/dev/null
  check_geometry "$img"
  for folder in "${folders[@]}"; do
    mmd -i "$img" "::/$folder"
  done
  mkdir -p "$work/host"
  for entry in "${files[@]}"; do
    folder="${entry%%|*}" name="${entry#*|}"
    printf 'the file %s in %s\n' "$name" "$folder" > "$work/host/$name"
    if [[ "$name" == "$japanese" ]]; then
      MTOOLSRC="$work/cp932.conf" mcopy -i "$img" "$work/host/$name" "::/${folder#/}"
    else
      mcopy -i "$img" "$work/host/$name" "::/${folder#/}"
    fi
    rm "$work/host/$name"
  done
  for entry in "${renames[@]}"; do
    mren -i "$img" "::/${entry%%|*}" "::/${entry#*|}"
  done
  for entry in "${attributes[@]}"; do
    read -ra flags <<<"${entry%%|*}"
    path="${entry#*|}"
    mattrib -i "$img" "${flags[@]}" "::/$path"
  done
  fsck.fat -n "$img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults in the mtools image"; }
  # Last, as fsck.fat reports what mlabel does with a mixed-case label: the
  # boot sector gets 'My Disk', the label entry 'MY DISK'.
  mlabel -i "$img" "::My Disk"
}

# The folders mdir walks must be the ones the table lists, so none is left out.
check_folder_table() {
  local want got
  want="$(printf '%s\n' "${listed[@]}" | cut -d'|' -f1 | sort)"
  got="$(mdir -/ -a -i "$img" ::/ | sed -n 's|^Directory for ::/||p' | sed 's|^$|/|' | sort)"
  [[ "$want" == "$got" ]] || fail "mdir walks the folders
$got
the table lists
$want"
}

# check_folder LONG SHORT: the listing by the 8.3 path against the image and
# mtools; by the long path it must be the same listing.
check_folder() {
  local long="$1" short="$2" by_short="$work/short.json" by_long="$work/long.json"
  "$ZOBREL_CLI" ls "$sav" -d "$short" --json > "$by_short" 2>"$work/cli.err" || { cat "$work/cli.err"; fail "zobrel-cli ls -d $short failed"; }
  python3 "$here/compare_listing.py" "$img" "$short" "$by_short" || fail "listing of $long disagrees with mtools"
  "$ZOBREL_CLI" ls "$sav" -d "$long" --json > "$by_long" 2>"$work/cli.err" || { cat "$work/cli.err"; fail "zobrel-cli ls -d '$long' failed"; }
  cmp -s "$by_short" "$by_long" || fail "ls -d '$long' lists other entries than ls -d $short"
  "$ZOBREL_CLI" ls "$sav" -d "$short" --long-names > "$work/long.txt" || fail "zobrel-cli ls -d $short --long-names failed"
  # Each entry's row (it starts with the slot number) ends in its long name;
  # a row without one ends in the time stamp.
  python3 - "$by_short" "$work/long.txt" "$long" <<'PY' || fail "ls --long-names of $long does not show the long names"
import json, sys
listing = json.load(open(sys.argv[1], encoding='utf-8'))
rows = {}
for line in open(sys.argv[2], encoding='utf-8').read().splitlines()[:-1]:
    rows[int(line.split()[0])] = line
bad = []
for e in listing['entries']:
    row = rows.get(e['index'], '')
    want_end = '  ' + e['long_name'] if e['long_name'] is not None else e['stamp']
    if not row.endswith(want_end):
        bad.append('slot %d: %r should end in %r' % (e['index'], row, want_end))
if len(rows) != len(listing['entries']):
    bad.append('%d rows for %d entries' % (len(rows), len(listing['entries'])))
for b in bad:
    print('%s: %s' % (sys.argv[3], b))
sys.exit(1 if bad else 0)
PY
}

# mlabel shows 'My Disk (abbr=MY DISK    )': the long name it keeps in a
# long-name slot before the label entry, and the label entry itself, which
# is the label DOS and zobrel-cli show. compare_listing.py checks the long
# name against the label entry's long_name.
check_label() {
  local shown want got
  shown="$(mlabel -s -i "$img" ::)"
  want="$(sed -n 's/^ Volume label is .* (abbr=\(.*\))$/\1/p' <<<"$shown" | sed 's/ *$//')"
  [[ -n "$want" ]] || fail "mlabel shows no long label: $shown"
  got="$("$ZOBREL_CLI" label "$sav")" || fail "zobrel-cli label failed"
  [[ "$got" == "$want" ]] || fail "zobrel-cli label shows '$got', mlabel '$want' ($shown)"
}

make_mtools_image
check_folder_table
"$SAVCONV" to-sav "$img" "$sav"
cp "$sav" "$work/before.sav"
for entry in "${listed[@]}"; do
  check_folder "${entry%%|*}" "${entry#*|}"
done
check_label
cmp -s "$sav" "$work/before.sav" || fail "listing changed the image"
echo "mtools-made image lists the same"
