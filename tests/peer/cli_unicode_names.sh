#!/bin/bash
# Names the command line stores, judged by mtools and fsck.fat on the
# exported image: long names in any Unicode character FAT's long names hold,
# with the alias Linux vfat makes in code page 932 ('_' for what it cannot
# hold, then a tail); device names under an alias with a tail; a case-only
# rename keeping the 8.3 name; put --short-names making ~1, ~2 aliases;
# lookups without trailing dots and spaces; the archive bit on files
# written, none on folders made.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mtype mattrib cmp
# mtools shows long names in the locale's characters.
export LC_ALL=C.UTF-8

cli() { "$ZOBREL_CLI" "$@" || fail "zobrel-cli $* failed"; }
img="$work/names.sav"
flat="$work/names.img"
cli new "$img"

# The image as mtools sees it: the flat export, fsck.fat clean.
exported() {
  cli export --force "$img" "$flat"
  fsck.fat -n "$flat" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "$1: fsck.fat finds damage"; }
  "$ZOBREL_CLI" check "$img" >"$work/check.txt" || { cat "$work/check.txt"; fail "$1: check finds damage"; }
}
# mdir's line of an entry: its 8.3 name and extension columns, then its long name.
listed() {  # listed FOLDER BASE EXT LONGNAME
  mdir -i "$flat" "::$1" >"$work/mdir.txt" || fail "mdir cannot list $1"
  python3 - "$work/mdir.txt" "$2" "$3" "$4" <<'PY' || { cat "$work/mdir.txt"; fail "mdir shows no $2.$3 named '$4'"; }
import sys
rows = open(sys.argv[1], encoding="utf-8").read().splitlines()
base, ext, long_name = sys.argv[2:5]
for row in rows:
    if len(row) < 12 or row[:8].rstrip() != base or row[9:12].rstrip() != ext:
        continue
    # Columns: 8.3 name, size or <DIR>, date, time, then the long name when there is one.
    fields = row[12:].split(None, 3)
    shown = fields[3] if len(fields) > 3 else ""
    sys.exit(0 if shown == long_name else 1)
sys.exit(1)
PY
}

echo "== put: long names in any Unicode character, aliases in code page 932"
# host name | 8.3 base | extension | long name as mdir shows it (mtools shows
# a character beyond FFFF as '_' for each surrogate, the 8.3 name is judged alone)
rows=(
  "café.txt|CAF_~1|TXT|café.txt"
  "€uro.txt|_URO~1|TXT|€uro.txt"
  "😀.txt|_~1|TXT|__.txt"
  "naïve résumé.doc|NA_VER~1|DOC|naïve résumé.doc"
  "ü ö.txt|__~1|TXT|ü ö.txt"
  "con|CON~1||con"
  "aux|AUX~1||aux"
  "nul.txt|NUL~1|TXT|nul.txt"
  "lpt1|LPT1~1||lpt1"
  "com1.txt|COM1~1|TXT|com1.txt"
  "prn|PRN~1||prn"
  "PLAIN.TXT|PLAIN|TXT|"
)
mkdir "$work/host" "$work/out"
hosts=()
for row in "${rows[@]}"; do
  IFS='|' read -r host base ext long <<<"$row"
  echo "bytes of $host" >"$work/host/$host"
  hosts+=("$work/host/$host")
done
cli put "$img" "${hosts[@]}"
exported "put"
for row in "${rows[@]}"; do
  IFS='|' read -r host base ext long <<<"$row"
  listed / "$base" "$ext" "$long"
  short="$base${ext:+.$ext}"
  mtype -i "$flat" "::$short" >"$work/got.bin" 2>/dev/null || fail "mtools finds no $short"
  cmp -s "$work/got.bin" "$work/host/$host" || fail "mtools reads other bytes from $short ($host)"
  mattrib -i "$flat" "::$short" | grep -q '^  A ' || fail "$host has no archive bit alone"
done
mcopy -i "$flat" "::café.txt" "$work/got.bin" || fail "mtools does not find café.txt by its long name"
cmp -s "$work/got.bin" "$work/host/café.txt" || fail "café.txt reads other bytes through mtools"

echo "== CON and NUL.TXT find the files named con and nul.txt; a new device name is never plain"
echo "upper" >"$work/CON"
cli put "$img" "$work/CON"
[[ $("$ZOBREL_CLI" cat "$img" con) == upper ]] || fail "put CON did not replace con"
cli mkdir "$img" CLOCK\$ LPT9 COM0
exported "mkdir"
listed / 'CLOCK$~1' "" 'CLOCK$'
listed / LPT9~1 "" LPT9
listed / COM0 "" ""
mattrib -i "$flat" "::COM0" | grep -q '^      ' || fail "a new folder got attributes besides the folder bit"

echo "== get names host files by their long names"
cli get "$img" -o "$work/out"
for row in "${rows[@]}"; do
  IFS='|' read -r host base ext long <<<"$row"
  [[ $host == con ]] && continue  # replaced above
  cmp -s "$work/out/$host" "$work/host/$host" || fail "get did not give back $host under its name"
done
"$ZOBREL_CLI" ls "$img" --long-names | grep -q '😀.txt' || fail "ls does not print 😀.txt in UTF-8"

echo "== mv to a new Unicode name; case-only renames keep the 8.3 name"
cli mv "$img" café.txt "Ärger.txt"
printf 'm\n' >"$work/MAKEFILE"
printf 'r\n' >"$work/README.TXT"
cli put "$img" "$work/MAKEFILE" "$work/README.TXT"
cli attrib "$img" -a MAKEFILE
cli mv "$img" MAKEFILE Makefile
cli mv "$img" README.TXT readme.txt
exported "renames"
listed / _RGER~1 TXT "Ärger.txt"
listed / MAKEFILE "" Makefile
listed / README TXT readme.txt
mattrib -i "$flat" "::MAKEFILE" | grep -q '^      ' || fail "a rename set attributes"
cli mv "$img" readme.txt README.TXT
exported "back to the 8.3 name"
listed / README TXT ""

# A change of case keeps the alias the entry has, though a lower ~N came free.
printf 'x\n' >"$work/LONGFI~1.TXT"
printf 'l\n' >"$work/Long File Name.txt"
cli put "$img" "$work/LONGFI~1.TXT" "$work/Long File Name.txt"
cli rm "$img" LONGFI~1.TXT
cli mv "$img" "Long File Name.txt" "lONG fILE nAME.TXT"
exported "a change of case after ~1 came free"
listed / LONGFI~2 TXT "lONG fILE nAME.TXT"
cli rm "$img" LONGFI~2.TXT

echo "== put -r: folder and file names in Unicode"
mkdir -p "$work/tree/Über ☃"
echo snow >"$work/tree/Über ☃/❄.txt"
cli put "$img" -r "$work/tree"
exported "put -r"
listed TREE/_BER_~1 _~1 TXT "❄.txt"
[[ $("$ZOBREL_CLI" cat "$img" "tree/Über ☃/❄.txt") == snow ]] || fail "cat finds no tree/Über ☃/❄.txt"

echo "== put --short-names: each name its own alias"
echo one >"$work/longname1.txt"
echo two >"$work/longname2.txt"
cli put "$img" --short-names "$work/longname1.txt" "$work/longname2.txt"
exported "put --short-names"
listed / LONGNA~1 TXT ""
listed / LONGNA~2 TXT ""
[[ $(mtype -i "$flat" ::LONGNA~1.TXT) == one && $(mtype -i "$flat" ::LONGNA~2.TXT) == two ]] ||
  fail "put --short-names replaced one file by the other"

echo "== lookups drop trailing dots and spaces; names for new entries do not"
cli mkdir "$img" -p A/B
echo abc >"$work/ABC"
cli put "$img" -d A/B "$work/ABC"
for path in "a/b/abc." "a/b/abc. ." "A./B /ABC"; do
  [[ $("$ZOBREL_CLI" cat "$img" "$path") == abc ]] || fail "cat $path does not find A/B/ABC"
done
cp "$img" "$work/before.sav"
"$ZOBREL_CLI" mkdir "$img" "new." 2>"$work/err.txt" && fail "mkdir new. was taken"
cmp -s "$img" "$work/before.sav" || fail "a refused mkdir changed the image"
echo "cli_unicode_names: all passed"
