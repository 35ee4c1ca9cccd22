#!/bin/bash
# zobrel-cli put, rm, rmlfn and get on an image that mkfs.fat made and mtools
# filled: the changed volume must pass fsck.fat and read back through mtools
# as expected, and get must give the same bytes and times as mcopy -m.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mtype cmp

cli() { "$ZOBREL_CLI" "$@" || fail "zobrel-cli $* failed"; }

make_peer_image
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"
cp "$work/peer.sav" "$work/edit.sav"

# Host files to copy in: a new file, a replacement of README.TXT, and enough
# files to make SUBDIR grow by a cluster.
mkdir -p "$work/in/many"
head -c 3000 /dev/urandom > "$work/in/notes.txt"
head -c 1800 /dev/urandom > "$work/in/readme.txt"
for i in $(seq -w 1 40); do printf 'file %s\n' "$i" > "$work/in/many/f$i.txt"; done
touch -d '2020-02-02 02:02:02' "$work/in/notes.txt"

cli put "$work/edit.sav" "$work/in/notes.txt" "$work/in/readme.txt"
cli put "$work/edit.sav" -d SUBDIR "$work/in/many/"*.txt
cli rm "$work/edit.sav" BIG.BIN
cli rm "$work/edit.sav" -d subdir a.txt
# Several files in one rm leave together; a name that is not there refuses
# the command before anything is deleted.
before=$(sha256sum <"$work/edit.sav")
if "$ZOBREL_CLI" rm "$work/edit.sav" -d SUBDIR F01.TXT NOSUCH.TXT F02.TXT F40.TXT 2>"$work/rm.err"; then
  fail "rm of a missing name succeeded"
fi
grep -q 'NOSUCH.TXT: no such entry' "$work/rm.err" || { cat "$work/rm.err"; fail "rm does not name the missing file"; }
[[ $(sha256sum <"$work/edit.sav") == "$before" ]] || fail "a refused rm changed the image"
cli rm "$work/edit.sav" -d SUBDIR F01.TXT F02.TXT F40.TXT
cli rmlfn "$work/edit.sav"
cli rmlfn "$work/edit.sav" -d SUBDIR
# A refused deletion changes nothing and says so.
if "$ZOBREL_CLI" rm "$work/edit.sav" SUBDIR 2>/dev/null; then fail "rm of a directory succeeded"; fi

"$SAVCONV" to-flat "$work/edit.sav" "$work/edit.img"
fsck.fat -n -v "$work/edit.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults after editing"; }
grep -qi 'lost\|cross\|free cluster summary wrong' "$work/fsck.txt" && { cat "$work/fsck.txt"; fail "fsck.fat reports damage"; }

mdir -i "$work/edit.img" :: > "$work/root.txt"
mdir -i "$work/edit.img" ::SUBDIR > "$work/sub.txt"
grep -q '^NOTES    TXT' "$work/root.txt" || { cat "$work/root.txt"; fail "NOTES.TXT missing"; }
grep -q '^BIG      BIN' "$work/root.txt" && fail "BIG.BIN still listed"
grep -qi 'Long File Name' "$work/root.txt" && fail "long names still listed in the root"
grep -qi 'Another long name' "$work/sub.txt" && fail "long names still listed in SUBDIR"
grep -q '^A        TXT' "$work/sub.txt" && fail "SUBDIR/A.TXT still listed"
[[ $(grep -c '^F[0-9][0-9] *TXT' "$work/sub.txt") == 37 ]] || { cat "$work/sub.txt"; fail "SUBDIR does not hold the 37 new files left"; }
grep -q '^F01 *TXT\|^F02 *TXT\|^F40 *TXT' "$work/sub.txt" && { cat "$work/sub.txt"; fail "a file rm was given is still listed"; }
grep -q '2020-02-02  *2:02\|02-02-2020  *2:02\|2020-02-02 02:02' "$work/root.txt" || { cat "$work/root.txt"; fail "NOTES.TXT lost its stamp"; }

mtype -i "$work/edit.img" ::NOTES.TXT | cmp - "$work/in/notes.txt" || fail "NOTES.TXT differs"
mtype -i "$work/edit.img" ::README.TXT | cmp - "$work/in/readme.txt" || fail "README.TXT was not replaced"
mtype -i "$work/edit.img" ::SUBDIR/F37.TXT | cmp - "$work/in/many/f37.txt" || fail "SUBDIR/F37.TXT differs"
mtype -i "$work/edit.img" ::KILO.BIN | cmp - "$work/host/KILO.BIN" || fail "KILO.BIN was disturbed"
mtype -i "$work/edit.img" "::SUBDIR/ANOTHE~1.BIN" | cmp - "$work/host/SUBDIR/Another long name.bin" || fail "a file lost its data with its long name"

# get into a folder that does not exist: one line, exit 1, nothing written.
if "$ZOBREL_CLI" get "$work/peer.sav" -o "$work/no/such/folder" 2>"$work/get.err"; then fail "get into a missing folder succeeded"; fi
[[ $(wc -l < "$work/get.err") == 1 ]] || { cat "$work/get.err"; fail "get into a missing folder says more than one line"; }
[[ -e "$work/no" ]] && fail "get created a folder"

# get: every file of a directory, against mcopy -m.
for dir in / SUBDIR; do
  rm -rf "$work/ours" "$work/theirs"
  mkdir -p "$work/ours" "$work/theirs"
  if [[ "$dir" == / ]]; then cli get "$work/peer.sav" -o "$work/ours"; else cli get "$work/peer.sav" -d "$dir" -o "$work/ours"; fi
  for f in "$work/ours"/*; do
    name=$(basename "$f")
    mcopy -m -n -i "$work/peer.img" "::${dir#/}/$name" "$work/theirs/$name"
    cmp "$f" "$work/theirs/$name" || fail "get $dir/$name: bytes differ from mcopy"
    [[ $(stat -c %Y "$f") == $(stat -c %Y "$work/theirs/$name") ]] || fail "get $dir/$name: time differs from mcopy"
  done
  [[ $(ls "$work/ours" | wc -l) -ge 2 ]] || fail "get $dir extracted too little"
done
echo "edits and extraction agree with mtools and fsck.fat"
