#!/bin/bash
# zobrel-cli mv on an image that mkfs.fat made and mtools filled: renames and
# moves of files and folders, each followed by fsck.fat, and mtools finding
# the moved files with their bytes.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mtype cmp

cli() { "$ZOBREL_CLI" "$@" || fail "zobrel-cli $* failed"; }

make_peer_image
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"
img="$work/edit.sav"
cp "$work/peer.sav" "$img"
mtype -i "$work/peer.img" ::README.TXT >"$work/readme.bin"
mtype -i "$work/peer.img" ::SUBDIR/A.TXT >"$work/a.bin"

sound() { sound_image "$img" "$1"; }
same() {  # same IMAGEPATH HOSTFILE: mtools reads those bytes there
  mtype -i "$work/edit.img" "::$1" >"$work/got.bin" 2>/dev/null || fail "mtools finds no $1"
  cmp -s "$work/got.bin" "$2" || fail "mtools reads other bytes from $1"
}

cli mv "$img" README.TXT NOTES.TXT
sound "a rename"
same NOTES.TXT "$work/readme.bin"
cli mv "$img" NOTES.TXT SUBDIR
sound "a move into a folder"
same SUBDIR/NOTES.TXT "$work/readme.bin"
cli mkdir "$img" TOP
cli mv "$img" SUBDIR TOP/MOVED
sound "a folder moved and renamed"
same TOP/MOVED/NOTES.TXT "$work/readme.bin"
same TOP/MOVED/A.TXT "$work/a.bin"
mdir -i "$work/edit.img" ::TOP/MOVED/.. >"$work/up.txt" || fail "mdir cannot go up from the moved folder"
grep -q '^MOVED *<DIR>' "$work/up.txt" || { cat "$work/up.txt"; fail "the moved folder's .. does not lead to TOP"; }
cli mv "$img" TOP/MOVED /
sound "a folder moved to the root"
same MOVED/A.TXT "$work/a.bin"
"$ZOBREL_CLI" ls "$img" -d MOVED/.. | grep -q 'TOP' || fail "the moved folder's .. does not lead to the root"

cp "$img" "$work/before.sav"
for args in "MOVED MOVED" "MOVED MOVED/INNER" "NOPE.TXT X.TXT" "MOVED TOP/BAD*NAME"; do
  # shellcheck disable=SC2086
  if "$ZOBREL_CLI" mv "$img" $args 2>/dev/null; then
    [[ "$args" == "MOVED MOVED" ]] || fail "mv $args succeeded"
  fi
  cmp -s "$img" "$work/before.sav" || fail "mv $args changed the image"
done

# Long names: a rename to one, a move that keeps one, a case-only rename.
cli mv "$img" MOVED/A.TXT "MOVED/First Letter.txt"
sound "a rename to a long name"
same "MOVED/First Letter.txt" "$work/a.bin"
cli mv "$img" "moved/first letter.txt" TOP
sound "a move that keeps the long name"
same "TOP/First Letter.txt" "$work/a.bin"
cli mv "$img" "TOP/First Letter.txt" "TOP/first letter.TXT"
sound "a rename that changes only the case"
mdir -i "$work/edit.img" ::TOP | grep -q 'first letter\.TXT *$' || { mdir -i "$work/edit.img" ::TOP; fail "mdir does not show the new case"; }
cli mv "$img" MOVED "Moved Folder"
sound "a folder renamed to a long name"
same "Moved Folder/NOTES.TXT" "$work/readme.bin"
echo "mv: renames and moves are sound and seen by mtools"
