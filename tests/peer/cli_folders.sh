#!/bin/bash
# zobrel-cli mkdir, rmdir, attrib, label and cat on an image that mkfs.fat
# made and mtools filled: after each change fsck.fat finds nothing, and
# mtools sees the folders (mdir), the attributes (mattrib), the label
# (mlabel) and the bytes (mtype). The refusals print one line, exit 1 and
# leave the image as it was.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mattrib mlabel mtype cmp

cli() { "$ZOBREL_CLI" "$@" || fail "zobrel-cli $* failed"; }

make_peer_image
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"
img="$work/edit.sav"
cp "$work/peer.sav" "$img"

sound() { sound_image "$img" "$1"; }

echo "== mkdir"
cli mkdir "$img" NEWDIR SUBDIR/INNER
cli mkdir "$img" -p DEEP/ER/DEEPEST SUBDIR/INNER   # -p: SUBDIR/INNER is there, no error
sound mkdir
mdir -i "$work/edit.img" ::DEEP/ER >"$work/deep.txt" || fail "mdir cannot list DEEP/ER"
grep -q '^DEEPEST *<DIR>' "$work/deep.txt" || { cat "$work/deep.txt"; fail "DEEPEST is not listed"; }
mdir -i "$work/edit.img" ::SUBDIR/INNER >/dev/null || fail "mdir cannot list SUBDIR/INNER"
# A folder made here takes files that mtools reads back.
head -c 2500 /dev/urandom >"$work/data.bin"
cli put "$img" -d DEEP/ER/DEEPEST "$work/data.bin"
sound "put into a new folder"
mtype -i "$work/edit.img" ::DEEP/ER/DEEPEST/DATA.BIN >"$work/back.bin"
cmp "$work/data.bin" "$work/back.bin" || fail "mtools reads other bytes from the new folder"
"$ZOBREL_CLI" cat "$img" deep/er/deepest/data.bin >"$work/cat.bin" || fail "cat failed"
cmp "$work/data.bin" "$work/cat.bin" || fail "cat gives other bytes"

echo "== mkdir growing a full folder"
for i in $(seq -w 1 40); do cli mkdir "$img" "SUBDIR/D$i"; done
sound "40 folders in SUBDIR"
mdir -i "$work/edit.img" ::SUBDIR/D40 >/dev/null || fail "mdir cannot list SUBDIR/D40"

echo "== rmdir"
"$ZOBREL_CLI" rmdir "$img" DEEP/ER/DEEPEST/../../ER/DEEPEST 2>/dev/null && fail "rmdir removed a folder that holds a file"
"$ZOBREL_CLI" rm "$img" -d DEEP/ER/DEEPEST DATA.BIN || fail "rm in the deep folder failed"
cli rmdir "$img" DEEP/ER/DEEPEST DEEP/ER DEEP NEWDIR
for i in $(seq -w 1 40); do printf 'SUBDIR/D%s ' "$i"; done | xargs "$ZOBREL_CLI" rmdir "$img" || fail "rmdir of 40 folders failed"
sound rmdir
mdir -i "$work/edit.img" :: >"$work/root.txt"
grep -q '^DEEP \|^NEWDIR ' "$work/root.txt" && { cat "$work/root.txt"; fail "removed folders still listed"; }

echo "== attrib"
cli attrib "$img" +r +h +s -a README.TXT
cli attrib "$img" +h SUBDIR
sound attrib
mattrib -i "$work/edit.img" ::README.TXT >"$work/attr.txt"
grep -q 'R' "$work/attr.txt" && grep -q 'H' "$work/attr.txt" && grep -q 'S' "$work/attr.txt" ||
  { cat "$work/attr.txt"; fail "mattrib does not see R H S"; }
grep -q '^ *A' "$work/attr.txt" && { cat "$work/attr.txt"; fail "the archive bit is still set"; }
[[ "$("$ZOBREL_CLI" attrib "$img" README.TXT SUBDIR)" == "RHS-  README.TXT
-H--  SUBDIR" ]] || fail "attrib shows: $("$ZOBREL_CLI" attrib "$img" README.TXT SUBDIR)"
"$ZOBREL_CLI" ls "$img" --json | grep -q '"attr":16\|"attr":18' || fail "ls lost the folder bit"

echo "== label"
cli label "$img" "Backup 7"
sound label
mlabel -s -i "$work/edit.img" :: | grep -q "Volume label is BACKUP 7" || fail "mlabel does not see the new label"
[[ "$("$ZOBREL_CLI" label "$img")" == "BACKUP 7" ]] || fail "label shows $("$ZOBREL_CLI" label "$img")"

echo "== refusals leave the image as it was"
refuse() {
  local want="$1"
  shift
  cp "$img" "$work/before.sav"
  local rc=0
  "$ZOBREL_CLI" "$@" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
  [[ $rc == 1 ]] || fail "zobrel-cli $* exited $rc"
  [[ $(wc -l <"$work/err.txt") == 1 ]] || fail "zobrel-cli $* printed: $(cat "$work/err.txt")"
  grep -q "$want" "$work/err.txt" || fail "zobrel-cli $* said: $(cat "$work/err.txt")"
  cmp -s "$img" "$work/before.sav" || fail "zobrel-cli $* changed the image"
}
refuse "exists" mkdir "$img" SUBDIR
refuse "exists" mkdir "$img" README.TXT
refuse "no folder" mkdir "$img" NOPE/NEW
refuse "a name FAT forbids" mkdir "$img" "A*B"
refuse "a name longer than 255 characters" mkdir "$img" "$(printf 'n%.0s' {1..256})"
refuse "not a name" mkdir "$img" "..."
refuse "not empty" rmdir "$img" SUBDIR
refuse "not a folder" rmdir "$img" README.TXT
refuse "no such entry" rmdir "$img" NOPE
refuse "no such entry" attrib "$img" +r NOPE.TXT
refuse "not a file" cat "$img" SUBDIR
refuse "no such entry" cat "$img" NOPE.TXT
refuse "TWELVE" label "$img" "TWELVE CHARS"
echo "mkdir, rmdir, attrib, label and cat: sound and seen by mtools"
