#!/bin/bash
# zobrel-cli put -r, get -r and rm -r of a tree of nested folders, on an
# image that mkfs.fat made and mtools filled: fsck.fat finds nothing after
# each, mtools copies back what put -r copied in, get -r gives the host tree
# with its stamps, and rm -r frees every cluster the tree took.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need diff stat

cli() { "$ZOBREL_CLI" "$@" || fail "zobrel-cli $* failed"; }

make_peer_image
"$SAVCONV" to-sav "$work/peer.img" "$work/plain.sav"
# Part of the tree is there already, made by mtools at a known moment: put -r
# uses these folders, and get -r must give them their entries' stamp.
SOURCE_DATE_EPOCH=946684800 mmd -i "$work/peer.img" ::TREE ::TREE/DOCS ::TREE/DOCS/OLD
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"
img="$work/tree.sav"
cp "$work/peer.sav" "$img"

sound() { sound_image "$img" "$1" "$work/tree.img"; }

free_bytes() { "$ZOBREL_CLI" info "${1:-$img}" | sed -n 's/^Free: *\([0-9]*\) bytes/\1/p'; }

# The host tree: 8.3 upper-case names throughout, so that the image's names
# equal the host's; 30 files over four levels, sizes from 0 to several clusters,
# one empty folder, stamps on an even second.
tree="$work/src/TREE"
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
folders = ["", "DOCS", "DOCS/OLD", "DOCS/OLD/DEEPER", "BIN", "EMPTY", "DATA.SET"]
n = 0
for folder in folders:
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    if folder == "EMPTY":
        continue
    for i in range(5):
        n += 1
        size = [0, 1, 1024, 2500, 7000][(n + i) % 5] + n
        x = n * 2654435761 & 0xFFFFFFFF
        data = bytearray()
        for _ in range(size):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            data.append(x >> 16 & 0xFF)
        with open(os.path.join(root, folder, "F%02d.%s" % (n, ["TXT", "BIN", "DAT", "X", "C"][i])), "wb") as f:
            f.write(data)
PY
count=$(find "$tree" -type f | wc -l)
[[ "$count" == 30 ]] || fail "the host tree holds $count files, not 30"
touch -d "1999-12-31 23:59:58" "$tree/F01.TXT"
touch -d "2004-02-29 12:00:00" "$tree/DOCS/OLD/DEEPER/F16.TXT"
# A link to a folder above must not be followed.
ln -s .. "$tree/DOCS/UP"

# Free bytes before any of the tree was there, mtools' folders included.
start_free=$(free_bytes "$work/plain.sav")
[[ -n "$start_free" ]] || fail "info shows no free bytes"

echo "== put -r"
cli put "$img" -r "$tree/"
sound "put -r"
mkdir "$work/back"
mcopy -s -m -i "$work/tree.img" ::TREE "$work/back/" || fail "mcopy -s cannot copy the tree out"
diff -r -x UP "$tree" "$work/back/TREE" || fail "mtools reads another tree than put -r copied in"
[[ -z "$(ls -A "$work/back/TREE/EMPTY")" ]] || fail "EMPTY is not empty"
mdir -i "$work/tree.img" ::TREE/DOCS | grep -q '^UP ' && fail "the link to a folder was followed"
# Again: the folders are there and are used, the files replaced.
cli put "$img" -r "$tree"
sound "put -r over the same tree"
[[ "$("$ZOBREL_CLI" ls "$img" -d TREE --json | grep -o '"display":"DOCS"' | wc -l)" == 1 ]] ||
  fail "a second put -r made a second DOCS"

echo "== get -r"
mkdir "$work/out"
cli get "$img" -o "$work/out" -r TREE
diff -r -x UP "$tree" "$work/out/TREE" || fail "get -r gives another tree"
for f in F01.TXT DOCS/OLD/DEEPER/F16.TXT; do
  [[ "$(stat -c %Y "$tree/$f")" == "$(stat -c %Y "$work/out/TREE/$f")" ]] || fail "$f lost its stamp"
done
# A folder gets its entry's stamp (2000-01-01 00:00:00) after its contents are written.
[[ "$(stat -c %Y "$work/out/TREE/DOCS/OLD")" == 946684800 ]] || fail "the folder OLD does not carry its entry's stamp"
[[ "$(stat -c %Y "$work/out/TREE")" == 946684800 ]] || fail "the folder TREE does not carry its entry's stamp"
# Without NAME: everything in DIR, files and folders.
mkdir "$work/all"
cli get "$img" -d TREE -o "$work/all" -r
diff -r -x UP "$tree" "$work/all" || fail "get -r without NAME gives another tree"

echo "== put -r and get -r with long names"
# Long, mixed-case, Japanese and nested names (mtools reads Japanese only
# from long names); a folder name that needs a
# long name; an upper-case 8.3 name that must stay a plain entry.
long="$work/long/Project Files"
mkdir -p "$long/src/Utility Code" "$long/資料 2024" "$long/EMPTY DIR"
printf 'readme' >"$long/readme.txt"
printf 'plain' >"$long/PLAIN.TXT"
head -c 3000 /dev/urandom >"$long/src/Main Program.c"
head -c 1500 /dev/urandom >"$long/src/Utility Code/a.very.long.file.name.with.dots.txt"
printf '日本語' >"$long/資料 2024/表計算のデータ.csv"
touch -d "2001-02-03 04:05:06" "$long/src/Main Program.c"
cli put "$img" --long-names -r "$long"
sound "put -r --long-names"
mkdir "$work/lback"
LC_ALL=C.UTF-8 mcopy -s -m -i "$work/tree.img" "::Project Files" "$work/lback/" || fail "mcopy -s cannot copy the long-named tree out"
diff -r "$long" "$work/lback/Project Files" || fail "mtools reads another long-named tree than put -r --long-names copied in"
mdir -i "$work/tree.img" "::Project Files" | grep -q '^PLAIN *TXT .*[0-9] *$' || fail "PLAIN.TXT got a long name"
mkdir "$work/lout"
cli get "$img" -o "$work/lout" -r "project files"
diff -r "$long" "$work/lout/Project Files" || fail "get -r gives another long-named tree"
[[ "$(stat -c %Y "$long/src/Main Program.c")" == "$(stat -c %Y "$work/lout/Project Files/src/Main Program.c")" ]] ||
  fail "Main Program.c lost its stamp"
# Again: every entry is found by its long name and replaced, none doubled.
cli put "$img" --long-names -r "$long"
sound "put -r --long-names over the same tree"
[[ "$("$ZOBREL_CLI" ls "$img" -d "Project Files/src" --json | grep -o '"long_name":"Main Program.c"' | wc -l)" == 1 ]] ||
  fail "a second put -r --long-names doubled Main Program.c"
cli mkdir "$img" -p "Project Files/New Folder/sub folder"
sound "mkdir with long names"
mdir -i "$work/tree.img" "::Project Files/New Folder" | grep -q 'sub folder$' || fail "mdir does not show the long name"
cli rm "$img" -r "Project Files"
sound "rm -r of the long-named tree"

echo "== rm -r"
"$ZOBREL_CLI" rm "$img" TREE 2>/dev/null && fail "rm without -r removed a folder"
cli rm "$img" -r TREE
sound "rm -r"
mdir -i "$work/tree.img" :: | grep -q '^TREE ' && fail "TREE is still listed"
[[ "$(free_bytes)" == "$start_free" ]] || fail "free bytes $(free_bytes) after rm -r, $start_free before put -r"
mtype -i "$work/tree.img" ::SUBDIR/A.TXT >/dev/null || fail "SUBDIR/A.TXT is gone"
"$ZOBREL_CLI" rm "$img" -r NOSUCH 2>/dev/null && fail "rm -r of a missing name succeeded"
echo "peer check of trees passed"
