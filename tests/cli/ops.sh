#!/bin/bash
# What the changing commands do with their operands: "#N" means one thing in
# every command (a name wins over a slot number); every operand is checked
# before the first change, so that a command with one bad operand changes
# nothing; read-only, hidden and system files stay without rm -f; mv into a
# folder (D/, several sources) and its clashes; the one depth limit that
# mkdir, mv and put -r keep and rm -r, get -r and ls -R reach; cat of several
# files; info's serial number and geometry. Each case checks the exit status,
# the line on standard error, the image byte for byte on refusal, and the
# result on success, with check and fsck.fat -n clean after it.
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

deep() { printf "$1/%.0s" $(seq 1 "$2"); }
k63=$(deep K 63)
k62=$(deep K 62)

# Root: a.txt, b.txt, "#1" (a file of that name), x1.txt, ro.txt (read-only),
# hid.txt (hidden), sys.txt (system), DOCS/x1.txt, TREE/SUB/locked.txt
# (read-only) beside TREE/SUB/f.txt, EMPTY, E2/IN, Y/Z, and K/K/... 63 deep.
build() {
  z new base.sav
  z mkdir base.sav DOCS TREE/ TREE/SUB EMPTY E2 E2/IN Y Y/Z
  z mkdir base.sav -p "$k63"
  mkdir src
  for f in a b '#1' x1 ro hid sys; do
    name="$f.txt"
    [[ $f == '#1' ]] && name='#1'
    echo "$f" >"src/$name"
  done
  (cd src && z put ../base.sav a.txt b.txt '#1' x1.txt ro.txt hid.txt sys.txt)
  echo docs-x1 >src/x1.txt && z put base.sav -d DOCS src/x1.txt
  echo locked >src/locked.txt && echo f >src/f.txt && z put base.sav -d TREE/SUB src/locked.txt src/f.txt
  z attrib base.sav +r ro.txt TREE/SUB/locked.txt
  z attrib base.sav +h hid.txt
  z attrib base.sav +s sys.txt
}
build
slot_of() { z ls base.sav | awk -v n="$1" 'tolower($2) == n { print $1 }'; }
slot_b=$(slot_of b.txt)
slot_empty=$(slot_of empty)
[[ -n "$slot_b" && -n "$slot_empty" ]] || fail "the slots of b.txt and EMPTY are not listed"
mkdir -p host/tall/$(deep t 69) host/three/a/b out

# The checks a case runs on success: has PATH TEXT, gone PATH, said TEXT (standard output).
has() { [[ $(z cat t.sav "$1" 2>/dev/null) == "$2" ]] || fail "$name: $1 does not hold $2"; }
gone() {
  local folder=${1%/*} last=${1##*/}
  [[ $folder == "$1" ]] && folder=/
  ! z ls t.sav -d "$folder" --json | grep -qiF "\"display\":\"$last\"" || fail "$name: $1 is still there"
}
said() { grep -qF -- "$1" out.txt || fail "$name: standard output lacks $1: $(cat out.txt)"; }

# name | command (after IMAGE) | exit | the line on standard error (- none) | checks on success
cases=(
  "name wins over slot in rm|rm '#1'|0|-|gone '#1'; has a.txt a; has b.txt b"
  "slot number where no name|rm '#$slot_b'|0|-|gone b.txt; has '#1' '#1'"
  "name wins in cat|cat '#1'|0|-|said '#1'"
  "name wins in mv|mv '#1' moved.txt|0|-|has moved.txt '#1'; has a.txt a"
  "name wins in attrib|attrib +h '#1'|0|-|z attrib t.sav '#1' | grep -q '^-H'"
  "name wins in ls|ls '#1'|0|-|said '#1'"
  "name wins in get|get -o out '#1'|0|-|[[ \$(cat 'out/#1') == '#1' ]]"
  "slot number in rmdir|rmdir '#$slot_empty'|0|-|gone EMPTY"
  "rm with one missing operand|rm a.txt nosuch.txt b.txt|1|nosuch.txt: no such entry|"
  "rm with a missing folder on the way|rm a.txt nosuch/x.txt|1|nosuch/x.txt: no folder 'nosuch' in t.sav|"
  "rm of a folder without -r|rm a.txt DOCS|1|DOCS: is a folder; rm -r removes it|"
  "rm of a read-only file|rm ro.txt|1|ro.txt: a read-only file; rm -f deletes it|"
  "rm of a hidden file|rm a.txt hid.txt|1|hid.txt: a hidden file; rm -f deletes it|"
  "rm of a system file|rm sys.txt|1|sys.txt: a system file; rm -f deletes it|"
  "rm -f of protected files|rm -f ro.txt hid.txt sys.txt|0|-|gone ro.txt; gone hid.txt; gone sys.txt; has a.txt a"
  "rm of a pattern with a protected file|rm '*.txt'|1|RO.TXT: a read-only file|"
  "rm -r of a tree holding a read-only file|rm -r TREE a.txt|1|TREE: holds TREE/SUB/LOCKED.TXT, a read-only file|"
  "rm -r -f of that tree|rm -r -f TREE|0|-|gone TREE"
  "rm of a path ending in a separator|rm a.txt/|1|a.txt/: not a folder|"
  "rm of a control byte|rm \$'a\\x01b'|1|a\\x01b: no such entry|"
  "rmdir with one folder not empty|rmdir EMPTY DOCS|1|DOCS: the folder is not empty|"
  "rmdir of a file|rmdir EMPTY a.txt|1|a.txt: not a folder|"
  "rmdir of a folder and then its parent|rmdir E2/IN E2|0|-|gone E2"
  "rmdir of a parent before its folder|rmdir E2 E2/IN|1|E2: the folder is not empty|"
  "mkdir with one bad operand|mkdir NEW1 a.txt/x|1|a.txt/x: no folder 'a.txt' in t.sav: a file has that name|"
  "mkdir of a folder there|mkdir NEW1 DOCS|1|DOCS: a folder of that name exists|"
  "mkdir of a name given twice|mkdir NEW1 NEW1|1|NEW1: named twice|"
  "mkdir of a missing parent|mkdir NEW1 NOPE/NEW2|1|NOPE/NEW2: no folder 'NOPE' in t.sav|"
  "mkdir of a folder and one in it|mkdir N1 N1/N2|0|-|z ls t.sav N1/N2 >/dev/null"
  "mkdir -p deeper than the limit|mkdir -p ${k63}X/Y|1|folders nested deeper than 64|"
  "mkdir -p right to the limit|mkdir -p ${k63}L|0|-|z ls t.sav -R >/dev/null; z get t.sav -r -o out K; [[ -d out/$k63/L ]]; z rm t.sav -r K; gone K"
  "mv with one missing source|mv a.txt nosuch.txt DOCS|1|nosuch.txt: no such entry|"
  "mv over an existing file in a folder|mv x1.txt DOCS|1|x1.txt: DOCS/x1.txt: an entry of that name exists|"
  "mv into a missing folder|mv a.txt NOPE/|1|NOPE/: no such folder|"
  "mv into a file with a separator|mv a.txt b.txt/|1|b.txt/: not a folder|"
  "mv into a folder with a separator|mv a.txt DOCS/|0|-|has DOCS/a.txt a; gone a.txt"
  "mv of several sources|mv a.txt b.txt '#1' DOCS|0|-|has DOCS/a.txt a; has DOCS/b.txt b; has 'DOCS/#1' '#1'; gone a.txt"
  "mv of several sources to a file|mv a.txt b.txt x1.txt|1|x1.txt: not a folder|"
  "mv of several sources, one clashing|mv a.txt x1.txt DOCS|1|DOCS/x1.txt: an entry of that name exists|"
  "mv of two sources of one name|mv x1.txt DOCS/x1.txt EMPTY|1|EMPTY/x1.txt: moved there by this command before|"
  "mv of a folder beyond the limit|mv Y $k63|1|Y: folders nested deeper than 64 there|"
  "mv of a folder right to the limit|mv Y/Z $k63|0|-|z ls t.sav ${k63}Z >/dev/null"
  "mv of a folder into itself|mv Y Y/Z|1|Y: a folder cannot move into itself|"
  "put -r deeper than the limit|put -r host/tall|1|folders nested too deep|"
  "put -r below the limit|put -r -d $k62 host/three|1|folders nested too deep|"
  "attrib with one missing path|attrib +r a.txt nosuch.txt|1|nosuch.txt: no such entry|"
  "attrib in upper case|attrib +R -A a.txt|0|-|z attrib t.sav a.txt | grep -q '^R---'"
  "attrib -h clears hidden, not help|attrib +s -h hid.txt|0|-|z attrib t.sav hid.txt | grep -q '^--S'"
  "attrib of an unknown attribute|attrib +x a.txt|2|+x: unknown attribute|"
  "cat of several files|cat a.txt b.txt '#1' 'DOCS/*'|0|-|[[ \$(cat out.txt) == \$'a\\nb\\n#1\\ndocs-x1' ]]"
  "cat with one missing file|cat a.txt nosuch.txt|1|nosuch.txt: no such entry|[[ ! -s out.txt ]]"
  "cat of a folder|cat a.txt DOCS|1|DOCS: a folder, not a file|"
  "info|info|0|-|said 'Serial:       '; said 'Geometry:     80 cylinders, 2 heads, 9 sectors a track; 512 bytes a sector, 2 sectors a cluster, 1440 sectors, 112 root entries'"
  "info --json|info --json|0|-|said '\"bytes_per_sector\":512,\"sectors_per_cluster\":2,\"sectors\":1440,\"root_entries\":112'"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name cmd want_status want_err checks <<<"$row"
  cp base.sav t.sav
  rm -rf out && mkdir out
  eval "set -- $cmd"
  verb=$1
  shift
  status=0
  z "$verb" t.sav "$@" >out.txt 2>err.txt || status=$?
  [[ $status == "$want_status" ]] || { cat err.txt; fail "$name: exit $status, wanted $want_status"; }
  if [[ $want_err == - ]]; then
    [[ ! -s err.txt ]] || fail "$name: said $(cat err.txt)"
  else
    grep -qF -- "$want_err" err.txt || fail "$name: said $(cat err.txt), wanted $want_err"
  fi
  if [[ $status != 0 ]]; then
    cmp -s base.sav t.sav || fail "$name: a refused command changed the image"
  fi
  [[ -z $checks ]] || eval "$checks" || fail "$name: the result is wrong"
  z check t.sav >check.txt || { cat check.txt; fail "$name: check finds problems"; }
  z export t.sav t.img
  fsck.fat -n t.img >fsck.txt 2>&1 || { cat fsck.txt; fail "$name: fsck.fat finds problems"; }
  rm -f t.img
done

# info's serial number is the boot sector's bytes 39-42.
z export base.sav flat.img
serial=$(od -An -tx1 -j39 -N4 flat.img | awk '{ print toupper($4 $3 "-" $2 $1) }')
z info base.sav | grep -qx "Serial:       $serial" || fail "info does not show the serial number $serial"
z info base.sav --json | grep -qF "\"serial\":\"$serial\"" || fail "info --json does not give the serial number $serial"

echo "ops: ${#cases[@]} cases passed"
