#!/bin/bash
# Habits of mtools users: ls -R (text and nested JSON, a folder inside itself
# stopped), patterns (* and ?) for ls, get, rm, cat and attrib, -v naming each
# file copied or removed, help COMMAND and COMMAND --help. A refusal exits 1
# with one line on standard error and leaves the image byte for byte as it was.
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

# Root: README.TXT ("root"), "Meeting notes.txt" ("notes"), the folders
# tree/src (MAIN.C "main", UTIL.C "util", README.TXT "sub") and docs (empty);
# the files under 8.3 names (--short-names), so that the cases can name them so.
build() {
  rm -f base.sav
  z new base.sav
  z mkdir base.sav -p tree/src docs
  echo root >readme.txt && z put base.sav --short-names readme.txt
  echo notes >"Meeting notes.txt" && z put base.sav --long-names "Meeting notes.txt"
  echo main >main.c && echo util >util.c && echo sub >readme.txt
  z put base.sav --short-names -d tree/src main.c util.c readme.txt
  rm readme.txt main.c util.c "Meeting notes.txt"
}
build
files=(readme.txt "Meeting notes.txt" tree/src/main.c tree/src/util.c tree/src/readme.txt)

# run CMD: the command line after zobrel-cli with IMAGE put after its verb
# (and after a leading -v), on a copy t.sav of base.sav; out.txt, err.txt.
run() {
  cp base.sav t.sav
  eval "set -- $1"
  local pre=()
  [[ $1 == -v ]] && pre=(-v) && shift
  local verb=$1
  shift
  status=0
  z "${pre[@]}" "$verb" t.sav "$@" >out.txt 2>err.txt || status=$?
}
# What cat gives for each of the files (- for gone), space-separated.
left() {
  local got="" f
  for f in "${files[@]}"; do got+="$(z cat t.sav "$f" 2>/dev/null || echo -) "; done
  echo "${got% }"
}

echo "== ls -R: every folder under its path, depth first"
z ls base.sav -R >ls.txt
headings=$(grep ':$' ls.txt | tr '\n' ' ')
[[ $headings == "/: /TREE: /TREE/SRC: /DOCS: " ]] || fail "ls -R headings: $headings"
[[ $(sed -n 1p ls.txt) == "/:" ]] || fail "ls -R does not start with the heading /:"
# Every heading but the first follows a blank line.
[[ $(grep -B1 ':$' ls.txt | grep -c '^$') == 3 ]] || fail "a heading of ls -R without its blank line: $(cat ls.txt)"
grep -A6 '^/TREE/SRC:$' ls.txt | grep -q 'MAIN' || fail "ls -R does not list MAIN.C under /TREE/SRC"
# From a folder operand, from -d, and the same tree in both.
[[ $(z ls base.sav -R tree | grep ':$' | tr '\n' ' ') == "/TREE: /TREE/SRC: " ]] || fail "ls -R tree"
[[ $(z ls base.sav -R -d tree src | grep ':$' | tr '\n' ' ') == "/TREE/SRC: " ]] || fail "ls -R -d tree src"
z ls base.sav -R --json >tree.json
python3 - tree.json <<'PY' || fail "ls -R --json is not the nested tree"
import json, sys
top = json.load(open(sys.argv[1]))
assert top["directory"] == "/", top["directory"]
def names(entries):
    return [e["display"] for e in entries]
def find(entries, name):
    return [e for e in entries if e["display"] == name][0]
root = top["entries"]
assert names(root) == ["TREE", "DOCS", "README.TXT", "MEETIN~1.TXT"], names(root)
tree = find(root, "TREE")
assert names(tree["entries"]) == [".", "..", "SRC"], names(tree["entries"])
src = find(tree["entries"], "SRC")
assert names(src["entries"]) == [".", "..", "MAIN.C", "UTIL.C", "README.TXT"], names(src["entries"])
# Only folders carry entries, and never "." or "..".
for e in tree["entries"] + src["entries"] + root:
    assert ("entries" in e) == (e["display"] in ("TREE", "SRC", "DOCS")), e
assert find(root, "DOCS")["entries"][0]["display"] == "."
PY

echo "== ls -R stops at a folder inside itself"
cp base.sav loop.sav
# SRC's entry in TREE names TREE's own cluster: TREE holds itself.
tree_cluster=$(z ls base.sav --json | python3 -c 'import json,sys; print([e for e in json.load(sys.stdin)["entries"] if e["display"]=="TREE"][0]["cluster"])')
python3 - loop.sav "$tree_cluster" <<'PY'
import struct, sys
path, cluster = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
sector = 14 + (cluster - 2) * 2
for at in range(0, len(data), 516):
    if struct.unpack_from("<I", data, at)[0] == sector:
        for slot in range(16):
            entry = at + 4 + 32 * slot
            if data[entry:entry + 11] == b"SRC        ":
                struct.pack_into("<H", data, entry + 26, cluster)
open(path, "wb").write(data)
PY
for form in "" --json; do
  status=0
  timeout 20 "$ZOBREL_CLI" ls loop.sav -R $form >loop.txt 2>err.txt || status=$?
  [[ $status == 1 ]] || fail "ls -R $form of a folder inside itself: exit $status, wanted 1"
  grep -q '/TREE/SRC: a folder inside itself' err.txt || fail "ls -R $form said: $(cat err.txt)"
  [[ $(wc -l <err.txt) == 1 ]] || fail "ls -R $form: not one line: $(cat err.txt)"
done
python3 -c 'import json,sys; json.load(open(sys.argv[1]))' loop.txt || fail "ls -R --json of a loop is no JSON"

echo "== patterns reach the entries they match, and only them"
# command | what cat then gives for each of the five files (- for gone)
changes=(
  "rm 'tree/src/*.c'|root notes - - sub"
  "rm 'TREE/SRC/*.C'|root notes - - sub"
  "rm 'tree/src/?ain.*'|root notes - util sub"
  "rm '*.txt'|- - main util sub"
  "rm 'meeting*'|root - main util sub"
  "rm '*'|- - main util sub"
  "rm -r 't*'|root notes - - -"
  "rm -d tree/src '*' /readme.txt|- notes - - -"
  "rm 'tree/src/*.c' tree/src/readme.txt|root notes - - -"
  "attrib +r 'tree/src/*'|root notes main util sub"
)
for row in "${changes[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  run "$cmd"
  [[ $status == 0 ]] || fail "$cmd: exit $status: $(cat err.txt)"
  got=$(left)
  [[ $got == "$want" ]] || fail "$cmd left: $got (wanted: $want)"
  z check t.sav >/dev/null || fail "$cmd: check finds damage"
done
z ls t.sav -d tree src >/dev/null
[[ $(z attrib t.sav 'tree/src/*' | cut -c1) == $'R\nR\nR' ]] || fail "attrib +r 'tree/src/*' did not reach every file"

# command | the host files it writes, sorted, or what it prints
reads=(
  "get 'tree/src/*.c' -o out|out/MAIN.C out/UTIL.C"
  "get -d tree/src '*.TXT' -o out|out/README.TXT"
  "get '*' -o out|out/Meeting notes.txt out/README.TXT"
  "get -r 't*' -o out|out/tree/src/MAIN.C out/tree/src/README.TXT out/tree/src/UTIL.C"
  "cat 'tree/src/*.c'|main util"
  "ls 'tree/src/*.c'|MAIN.C UTIL.C"
  "ls '*notes*'|MEETIN~1.TXT"
  "attrib '/tree/src/*'|/tree/src/MAIN.C /tree/src/UTIL.C /tree/src/README.TXT"
)
for row in "${reads[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  rm -rf out && mkdir out
  run "$cmd"
  [[ $status == 0 ]] || fail "$cmd: exit $status: $(cat err.txt)"
  case $cmd in
    get*) got=$(find out -type f | sort | tr '\n' ' ') ;;
    ls*) got=$(grep -v Files out.txt | awk '{print $2}' | tr '\n' ' ') ;;
    attrib*) got=$(awk '{print $2}' out.txt | tr '\n' ' ') ;;
    *) got=$(tr '\n' ' ' <out.txt) ;;
  esac
  [[ ${got% } == "$want" ]] || fail "$cmd gave: ${got% } (wanted: $want)"
  cmp -s base.sav t.sav || fail "$cmd changed the image"
done

echo "== refusals: exit 1, one line, the image unchanged"
# command | a part of the line
refusals=(
  "rm '*.zz'|*.zz: nothing matches"
  "rm 'nosuch/*'|nosuch/*: no folder 'nosuch'"
  "rm 't*/src/main.c'|in the last name of a path only"
  "rm 'tree/*'|tree/*: matches no file"
  "rm 'tree/.*'|nothing matches"
  "rm -r 'tree/src/.?'|nothing matches"
  "get '*.zz' -o out|nothing matches"
  "get 'tree/*' -o out|matches no file"
  "cat 'tree/*'|matches no file"
  "cat '*.zz'|nothing matches"
  "attrib +r 'nosuch/*.c'|no folder 'nosuch'"
  "ls '*.zz'|nothing matches"
  "ls -R 'tree/*'|ls -R lists folders, not a pattern"
)
for row in "${refusals[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  rm -rf out && mkdir out
  run "$cmd"
  [[ $status == 1 ]] || fail "$cmd: exit $status, wanted 1"
  [[ $(wc -l <err.txt) == 1 ]] || { cat err.txt; fail "$cmd: not one line"; }
  grep -qF -- "$want" err.txt || fail "$cmd said: $(cat err.txt)"
  cmp -s base.sav t.sav || fail "$cmd changed the image"
  [[ -z $(ls out) ]] || fail "$cmd wrote host files"
done

echo "== -v names each file copied or removed, on standard output"
mkdir -p host/sub && echo a >host/a.txt && echo b >host/sub/b.txt
# command | the lines it prints, separated by ;
verbose=(
  "-v put -d tree host/a.txt|host/a.txt -> /TREE/"
  "-v put host/a.txt host/sub/b.txt|host/a.txt -> /;host/sub/b.txt -> /"
  "-v put -r -d docs host|host/a.txt -> /DOCS/HOST/;host/sub/b.txt -> /DOCS/HOST/SUB/"
  "-v get tree/src/main.c -o out|tree/src/MAIN.C -> out/MAIN.C"
  "-v get -d tree/src -o out|MAIN.C -> out/MAIN.C;UTIL.C -> out/UTIL.C;README.TXT -> out/README.TXT"
  "-v get -r tree -o out|TREE/SRC/MAIN.C -> out/tree/src/MAIN.C;TREE/SRC/UTIL.C -> out/tree/src/UTIL.C;TREE/SRC/README.TXT -> out/tree/src/README.TXT"
  "-v rm 'tree/src/*.c'|removed tree/src/MAIN.C;removed tree/src/UTIL.C"
  "-v rm -d tree src/readme.txt|removed src/README.TXT"
  "-v rm -r tree|removed TREE/SRC/MAIN.C;removed TREE/SRC/UTIL.C;removed TREE/SRC/README.TXT;removed TREE/SRC/;removed TREE/"
  "-v rm -r '/t*'|removed /TREE/SRC/MAIN.C;removed /TREE/SRC/UTIL.C;removed /TREE/SRC/README.TXT;removed /TREE/SRC/;removed /TREE/"
  "put -d tree host/a.txt|"
  "rm -r tree|"
)
for row in "${verbose[@]}"; do
  cmd="${row%%|*}"
  want="${row#*|}"
  rm -rf out && mkdir out
  run "$cmd"
  [[ $status == 0 ]] || fail "$cmd: exit $status: $(cat err.txt)"
  got=$(paste -sd';' out.txt)
  [[ $got == "$want" ]] || fail "$cmd printed: $got (wanted: $want)"
done

echo "== help COMMAND and COMMAND --help: that command's lines of the usage"
z --help >all.txt
[[ $(z help) == "$(cat all.txt)" ]] || fail "help differs from --help"
commands=$(sed -n '/^Commands:/,/^$/p' all.txt | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p' | sort -u)
[[ $(wc -l <<<"$commands") -ge 17 ]] || fail "found only these commands: $commands"
for command in $commands; do
  z help "$command" >one.txt || fail "help $command failed"
  if [[ $command != help ]]; then
    z "$command" --help >two.txt || fail "$command --help failed"
    cmp -s one.txt two.txt || fail "help $command and $command --help differ"
  fi
  # Every synopsis line names the command; every line is one of --help's, in its order.
  grep -v '^    ' one.txt | grep -vq "^  $command " && fail "help $command shows another command: $(cat one.txt)"
  grep -q "^  $command " one.txt || fail "help $command lacks its synopsis"
  [[ $(wc -l <one.txt) -lt 15 ]] || fail "help $command prints $(wc -l <one.txt) lines"
  grep -qF -f one.txt all.txt || fail "help $command prints lines --help does not have"
  [[ $(grep -cFx -f one.txt all.txt) == $(wc -l <one.txt) ]] || fail "help $command: lines not in --help"
done
[[ $(z help check | grep -c '^  check ') == 2 ]] || fail "help check does not show both synopses"
[[ $(z help rm | grep -c '^  rm') == 1 ]] || fail "help rm shows rmdir or rmlfn too"
for bad in "help nosuch" "help ls put"; do
  status=0
  z $bad >out.txt 2>err.txt || status=$?
  [[ $status == 2 && ! -s out.txt ]] || fail "$bad: exit $status, wanted 2 and nothing on standard output"
  grep -q '^zobrel-cli: ' err.txt || fail "$bad said: $(cat err.txt)"
done

echo "habits: all passed"
