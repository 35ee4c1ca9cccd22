#!/bin/bash
# Names kept as typed by put and put -r; names FAT forbids refused while the
# other sources still go in; a file one command copied in is never replaced
# by a later source of the same command; -n keeps what is there; get -o as
# a file name; every line on standard error tagged and giving a reason.
# After every change check and fsck.fat -n find nothing.
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
z() { "$ZOBREL_CLI" "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The image is sound for us and for fsck.fat.
sound() {
  z check "$1" >check.txt || { cat check.txt; fail "$2: check finds damage"; }
  z export --force "$1" sound.img
  fsck.fat -n sound.img >fsck.txt 2>&1 || { cat fsck.txt; fail "$2: fsck.fat finds damage"; }
}
# Exit code of a command, its standard error in err.txt.
run() {
  local rc=0
  "$@" >out.txt 2>err.txt || rc=$?
  echo "$rc"
}
one_line() { [[ $(wc -l <err.txt) == "$1" ]] || { cat err.txt; fail "$2: wanted $1 lines on standard error"; }; }

echo "== put keeps names: nothing squeezed into another file"
z new n.sav
names=("chapter-01.txt" "chapter-02.txt" "chapter-03.txt" "Meeting notes.txt" "readme.txt" "README2.TXT"
  "日本語ファイル.txt" "a.b.c.d" "x")
for n in "${names[@]}"; do echo "bytes of $n" >"$n"; done
z put n.sav "${names[@]}"
for n in "${names[@]}"; do
  [[ $(z cat n.sav "$n") == "bytes of $n" ]] || fail "cat $n gives other bytes"
done
z ls n.sav --json >ls.json
grep -q '"raw":"524541444D453220545854","long_name":null' ls.json || fail "README2.TXT is not a plain 8.3 entry"
for n in "chapter-01.txt" "Meeting notes.txt" "readme.txt" "日本語ファイル.txt"; do
  grep -qF "\"long_name\":\"$n\"" ls.json || fail "$n has no long name"
done
mkdir back && z get n.sav -o back
for n in "${names[@]}"; do cmp "$n" "back/$n" || fail "get does not give back $n under its name"; done
sound n.sav "put"

echo "== put -r keeps folder names"
mkdir -p "tree/Meeting notes" "tree/日本語フォルダ" "tree/ab cd"
echo 1 >"tree/Meeting notes/minutes 1.txt"
echo 2 >"tree/日本語フォルダ/メモ.txt"
echo 3 >"tree/ab cd/file.txt"
z put n.sav -r tree
[[ $(z cat n.sav "tree/Meeting notes/minutes 1.txt") == 1 ]] || fail "Meeting notes lost its name"
[[ $(z cat n.sav "tree/日本語フォルダ/メモ.txt") == 2 ]] || fail "日本語フォルダ lost its name"
[[ $(z cat n.sav "tree/ab cd/file.txt") == 3 ]] || fail "ab cd cannot be reached"
sound n.sav "put -r"

echo "== names FAT forbids are refused, and with them the whole command"
z new f.sav
bad=("a*b.txt" "c:d.txt" "what?.txt" "x|y<z>.txt" 'q"uote.txt' "trail." "space ")
for n in "${bad[@]}"; do echo bad >"$n"; done
echo good >good.txt
cp f.sav f.before
[[ $(run z put f.sav "${bad[0]}" good.txt "${bad[@]:1}") == 1 ]] || fail "put of forbidden names did not exit 1"
one_line ${#bad[@]} "forbidden names"
for n in "${bad[@]}"; do grep -qF "zobrel-cli: $n: a name FAT forbids" err.txt || fail "no line for '$n'"; done
cmp -s f.sav f.before || fail "a command with forbidden names changed the image"
sound f.sav "forbidden names"
mkdir -p "badtree/in?side" && echo x >"badtree/in?side/f.txt" && echo y >"badtree/ok.txt" && echo w >"badtree/w*.txt"
[[ $(run z put f.sav -r badtree) == 1 ]] || fail "put -r of forbidden names did not exit 1"
one_line 2 "put -r of forbidden names"
[[ $(z cat f.sav badtree/ok.txt) == y ]] || fail "put -r stopped at a forbidden name"
sound f.sav "put -r of forbidden names"

echo "== one command never replaces what it copied in"
mkdir -p one two
echo first >one/readme.txt
echo second >two/README.TXT
z new c.sav
[[ $(run z put c.sav one/readme.txt two/README.TXT) == 1 ]] || fail "the second source was not refused"
one_line 1 "a source of a name copied before"
grep -qF "two/README.TXT: would replace one/readme.txt" err.txt || fail "the refusal does not name both: $(cat err.txt)"
[[ $(z cat c.sav readme.txt) == first ]] || fail "the second source replaced the first"
# --short-names: an alias of its own for each, ~1, ~2, as for every other name.
[[ $(run z put c.sav --short-names chapter-01.txt chapter-02.txt) == 0 ]] || fail "--short-names: $(cat err.txt)"
z ls c.sav --json >ls.json
grep -q '"display":"CHAPTE~1.TXT","raw":"4348415054457E31545854","long_name":null' ls.json ||
  fail "--short-names did not make CHAPTE~1.TXT"
grep -q '"display":"CHAPTE~2.TXT","raw":"4348415054457E32545854","long_name":null' ls.json ||
  fail "--short-names did not make CHAPTE~2.TXT"
[[ $(z cat c.sav CHAPTE~1.TXT) == "bytes of chapter-01.txt" && $(z cat c.sav CHAPTE~2.TXT) == "bytes of chapter-02.txt" ]] ||
  fail "--short-names put one file over the other"
sound c.sav "collisions"

echo "== replacing: put and get replace, -n keeps"
echo newer >one/readme.txt
z put c.sav one/readme.txt
[[ $(z cat c.sav README.TXT) == newer ]] || fail "a later put did not replace the file"
echo newest >one/readme.txt
z put -n c.sav one/readme.txt
[[ $(z cat c.sav readme.txt) == newer ]] || fail "put -n replaced the file"
mkdir out
echo old >out/readme.txt
z get c.sav readme.txt -o out -n
[[ $(cat out/readme.txt) == old ]] || fail "get -n replaced the host file"
z get c.sav readme.txt -o out
[[ $(cat out/readme.txt) == newer ]] || fail "get did not replace the host file"
z get c.sav readme.txt -o out/renamed.txt
[[ $(cat out/renamed.txt) == newer ]] || fail "get -o TARGET did not write TARGET"
[[ $(run z get c.sav readme.txt CHAPTE~1.TXT -o out/none) == 1 ]] || fail "get of two files to a non-folder"
one_line 1 "get of two files to a non-folder"

echo "== lines on standard error: tagged, one reason each"
mkdir folder.sav
printf 'abcd' >garbage.sav
# operands | part of the one line
cases=(
  "ls missing.sav|missing.sav: no such file"
  "ls folder.sav|folder.sav: is a folder"
  "ls garbage.sav|garbage.sav: not a sector-record image"
  "put c.sav missing.txt|missing.txt: no such file"
  "put c.sav one|one: is a folder (copy it with -r)"
)
for row in "${cases[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  read -r -a words <<<"$cmd"
  [[ $(run z "${words[@]}") == 1 ]] || fail "$cmd did not exit 1"
  one_line 1 "$cmd"
  grep -qF -- "zobrel-cli: $want" err.txt || fail "$cmd said: $(cat err.txt)"
done
# With -v the core's own lines come too, tagged.
run z -v ls garbage.sav >/dev/null
grep -v '^zobrel-cli: ' err.txt && fail "an untagged line with -v"
grep -q '^zobrel-cli: Bad virtual floppy disk file.$' err.txt || fail "-v does not show the core's line"
echo "names: all passed"
