#!/bin/bash
# Paths inside the image reach exactly the entry they name: two files of one
# name in different folders, long and Japanese names, "..", "/" and "\". A
# path that names nothing (or a file on the way, or two entries) is refused
# with exit 1, one line on standard error, and the image byte for byte as it was.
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

# Root: README.TXT ("root"), TREE/SRC/README.TXT ("sub"), "Meeting notes.txt",
# the folder 日本語フォルダ holding README.TXT ("jp").
build() {
  rm -f base.sav
  z new base.sav
  z mkdir base.sav -p tree/src "日本語フォルダ"
  echo root >readme.txt && z put base.sav readme.txt
  echo sub >readme.txt && z put base.sav -d tree/src readme.txt
  echo jp >readme.txt && z put base.sav -d "日本語フォルダ" readme.txt
  echo notes >"Meeting notes.txt" && z put base.sav --long-names "Meeting notes.txt"
  rm readme.txt "Meeting notes.txt"
}
build

echo "== changes reach the entry named, and only it"
# command and operands | what cat must then give for each of the four files (- for gone)
changes=(
  "rm tree/src/readme.txt|root - jp notes"
  "rm /tree/src/README.TXT|root - jp notes"
  "rm 'tree\\src\\readme.txt'|root - jp notes"
  "rm readme.txt|- sub jp notes"
  "rm 日本語フォルダ/readme.txt|root sub - notes"
  "rm tree/src/../../日本語フォルダ/readme.txt|root sub - notes"
  "rm 'meeting NOTES.txt'|root sub jp -"
  "rm -d tree/src readme.txt|root - jp notes"
  "rm -d tree/src ../../readme.txt|- sub jp notes"
  "rm -d tree/src /readme.txt readme.txt|- - jp notes"
  "mv tree/src/readme.txt tree/moved.txt|root - jp notes"
)
files=(readme.txt tree/src/readme.txt "日本語フォルダ/readme.txt" "Meeting notes.txt")
for row in "${changes[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  cp base.sav t.sav
  eval "set -- $cmd"
  verb=$1
  shift
  z "$verb" t.sav "$@" 2>err.txt || { cat err.txt; fail "$cmd failed"; }
  got=""
  for f in "${files[@]}"; do
    got+="$(z cat t.sav "$f" 2>/dev/null || echo -) "
  done
  [[ "${got% }" == "$want" ]] || fail "$cmd left: ${got% } (wanted: $want)"
  z check t.sav >/dev/null || fail "$cmd: check finds damage"
done

echo "== get and cat read the entry named"
mkdir out
z get base.sav tree/src/readme.txt -o out
[[ $(cat out/readme.txt) == sub ]] || fail "get tree/src/readme.txt copied another file"
rm out/readme.txt
z get base.sav -d tree ../日本語フォルダ/readme.txt -o out
[[ $(cat out/readme.txt) == jp ]] || fail "get -d tree ../日本語フォルダ/readme.txt copied another file"
[[ $(z cat base.sav /TREE/SRC/../../readme.txt) == root ]] || fail "cat through .. read another file"

echo "== ls lists a folder operand, or a file's own row"
z ls base.sav tree/src | grep -q 'README' || fail "ls tree/src does not list README.TXT"
[[ $(z ls base.sav --json tree/src | grep -o '"directory":"[^"]*"') == '"directory":"/TREE/SRC"' ]] ||
  fail "ls --json tree/src names another folder"
[[ $(z ls base.sav -d tree src --json | grep -o '"directory":"[^"]*"') == '"directory":"/TREE/SRC"' ]] ||
  fail "ls -d tree src names another folder"
[[ $(z ls base.sav tree/src/readme.txt | grep -c TXT) == 1 ]] || fail "ls of a file lists other rows"
z ls base.sav 日本語フォルダ | grep -q 'README' || fail "ls of the Japanese folder"

echo "== refusals: exit 1, one line, the image unchanged"
# command and operands | a part of the line
refusals=(
  "rm nosuch/readme.txt|nosuch/readme.txt: no folder 'nosuch'"
  "rm tree/nosuch.txt|tree/nosuch.txt: no such entry"
  "rm readme.txt/x|readme.txt/x: no folder 'readme.txt' in t.sav: a file has that name"
  "rm /|/: names a folder itself"
  "rm tree/..|names a folder itself"
  "rm tree|tree: is a folder; rm -r removes it"
  "get nosuch/readme.txt -o out|no folder 'nosuch'"
  "get . -o out|names a folder itself"
  "cat tree/readme.txt|tree/readme.txt: no such entry"
  "attrib +r nosuch/readme.txt|no folder 'nosuch'"
  "mv nosuch/readme.txt x.txt|no folder 'nosuch'"
  "rmdir tree/src/readme.txt/..|no folder 'readme.txt'"
  "ls nosuch|nosuch: no such entry"
  "ls -d nosuch|no directory 'nosuch'"
)
for row in "${refusals[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  cp base.sav t.sav
  eval "set -- $cmd"
  verb=$1
  shift
  status=0
  z "$verb" t.sav "$@" >/dev/null 2>err.txt || status=$?
  [[ $status == 1 ]] || fail "$cmd: exit $status, wanted 1"
  [[ $(wc -l <err.txt) == 1 ]] || { cat err.txt; fail "$cmd: not one line"; }
  grep -qF -- "$want" err.txt || fail "$cmd said: $(cat err.txt)"
  cmp -s base.sav t.sav || fail "$cmd changed the image"
done

echo "paths: all passed"
