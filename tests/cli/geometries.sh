#!/bin/bash
# Every standard diskette in every container, worked on through zobrel-cli
# and judged by the peers: mformat or mkfs.fat makes the diskette and mcopy
# fills it; it is brought into the container (import, convert; a flat image
# is the file itself); info names diskette and container; then a fixed
# sequence of changing commands, each judged by fsck.fat -n, check and what
# mtools reads of the whole tree (names, sizes, bytes, time stamps) against
# a model kept as a host folder; get -r gives the model back; the container
# stays what it was; and the refusals (a file too large, no boot sector, a
# boot sector that makes no sense) change nothing.
#
# The short form judges with the peers after every step only the 1.44 MB and
# PC-98 2HD diskettes, the others as brought in and after the last step
# (check after every one); GEOMETRY_ALL_STEPS=1 judges every
# step of every one. GEOMETRY_ONLY="1440 720" and CONTAINER_ONLY="flat"
# narrow the run while working on one.
set -uo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
for tool in mformat mcopy mdir mmd mattrib mlabel mkfs.fat fsck.fat python3 sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
z() { "$ZOBREL_CLI" "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
started=$SECONDS

# size word | the name info gives | how the peer makes it
geometries=(
  "160|160 KB|mformat -f 160"
  "180|180 KB|mformat -f 180"
  "320|320 KB|mformat -f 320"
  "360|360 KB|mformat -f 360"
  "640|PC-98 2DD 640 KB|mformat -t 80 -h 2 -s 8"
  "720|720 KB|mformat -f 720"
  "1200|1.2 MB|mformat -f 1200"
  "1232|PC-98 2HD 1.23 MB|mkfs.fat"
  "1440|1.44 MB|mformat -f 1440"
  "dmf|DMF 1.68 MB|mformat -t 80 -h 2 -s 21 -c 4 -r 1"
  "2880|2.88 MB|mformat -f 2880"
)
# kind | file name | --format word | what info's Container line says
containers=(
  "records|disk.sav|records|sector-record image"
  "flat|disk.img|flat|flat image"
  "fdi|disk.fdi|fdi|FDI image"
  "d88|disk.d88|d88|D88 image"
)
# The diskettes judged by the peers after every step in the short form.
every_step=" 1440 1232 "

# Combinations that fail by a fault of the program, each with the
# reproduction that shows it alone: "size:kind" -> reproduction; and
# "check:kind", the container check and check --repair do not read. Where
# check is so marked, the steps check the record image convert makes of the
# container, and check of the container itself must still fail (its mark
# goes when it passes).
declare -A expected_fail=(
  # mformat -C -f 1440 -i f.img :: && zobrel-cli check f.img: "a flat
  # diskette image of 1474560 bytes, not a sector-record image"
  ["check:flat"]="check refuses a flat image as no sector-record image"
  # mformat -C -f 1440 -i f.img :: && zobrel-cli convert f.img x.fdi &&
  # zobrel-cli check x.fdi: "an FDI image: check reads sector-record images
  # only"; likewise x.d88 (check --repair once wrote a record image over it:
  # the file must stay as it was)
  ["check:fdi"]="check refuses an FDI image"
  ["check:d88"]="check refuses a D88 image"
)

# ---- helpers the combinations share, written apart from the program ----

# ls_json: the tree `zobrel-cli ls -R --json` gives (standard input), one
# line a file ("path<TAB>size") or a folder ("path/"), sorted.
cat >ls_json.py <<'PY'
import json, sys
out = []
def walk(prefix, entries):
    for e in entries:
        if e['display'] in ('.', '..') or e['attr'] & 8:
            continue
        name = e['long_name'] or e['display']
        if e['attr'] & 16:
            out.append(prefix + name + '/')
            walk(prefix + name + '/', e.get('entries', []))
        else:
            out.append('%s%s\t%d' % (prefix, name, e['size']))
walk('', json.load(sys.stdin)['entries'])
print('\n'.join(sorted(out)))
PY
# tree DIR: the same lines for a host folder.
tree() {
  find "$1" -mindepth 1 \( -type d -printf '%P/\n' \) -o \( -type f -printf '%P\t%s\n' \) | sort
}
# paths DIR: its folders ("path/") and files, as `mdir -/ -b` lists them.
paths() {
  find "$1" -mindepth 1 \( -type d -printf '%P/\n' \) -o \( -type f -printf '%P\n' \) | sort
}
# stamps A B: the files of A whose time stamp in B is more than 2 seconds off.
stamps() {
  awk -F'\t' 'NR == FNR { t[$1] = $2; next }
    ($1 in t) { d = $2 - t[$1]; if (d < -2 || d > 2) print $1 ": " $2 ", not " t[$1] }' \
    <(find "$1" -type f -printf '%P\t%T@\n') <(find "$2" -type f -printf '%P\t%T@\n')
}

# container.py FILE KIND PEERFLAT: the container's layout read here apart
# from the program. Writes flat.KIND, the diskette the container holds as a
# flat image (absent units as zeros; PEERFLAT's boot sector gives its size,
# sectors a track and heads); none.KIND, FILE without its boot sector (unit
# 0: a record image loses the record, the others hold zeros there); and
# bad.KIND, its boot sector giving 256 bytes per sector.
cat >container.py <<'PY'
import sys
path, kind, peer = sys.argv[1:4]
original = open(path, 'rb').read()
def le(data, o, n):
    return int.from_bytes(data[o:o + n], 'little')
boot = open(peer, 'rb').read(512)
units = le(boot, 19, 2) * le(boot, 11, 2) // 512
spt, heads = le(boot, 24, 2), le(boot, 26, 2)
flat = bytearray(units * 512)
boot_at = None
if kind == 'records':
    for o in range(0, len(original), 516):
        unit = le(original, o, 4)
        flat[unit * 512:unit * 512 + 512] = original[o + 4:o + 516]
        if unit == 0:
            boot_at = o + 4
elif kind == 'flat':
    flat[:] = original
    boot_at = 0
elif kind == 'fdi':
    boot_at = le(original, 8, 4)  # the header's size
    flat[:] = original[boot_at:]
elif kind == 'd88':
    # 164 track offsets; each track a run of sectors, a 16-byte header (C, H,
    # R, N, ..., data size at 14) before each one's data.
    offsets = sorted(o for o in (le(original, 0x20 + 4 * t, 4) for t in range(164)) if o)
    for t, o in enumerate(offsets):
        end = offsets[t + 1] if t + 1 < len(offsets) else len(original)
        while o + 16 <= end:
            c, h, r, n = original[o:o + 4]
            size = le(original, o + 14, 2)
            at = ((c * heads + h) * spt + r - 1) * size
            flat[at:at + size] = original[o + 16:o + 16 + size]
            if at == 0:
                boot_at = o + 16
            o += 16 + size
if boot_at is None:
    raise SystemExit('no boot sector found in the ' + kind + ' file')
open('flat.' + kind, 'wb').write(flat)
none = bytearray(original)
if kind == 'records':
    del none[boot_at - 4:boot_at + 512]
else:
    none[boot_at:boot_at + 512] = bytes(512)
open('none.' + kind, 'wb').write(none)
bad = bytearray(original)
bad[boot_at + 11:boot_at + 13] = (256).to_bytes(2, 'little')
open('bad.' + kind, 'wb').write(bad)
PY

# The host files the sequence puts in: a small file and one of many
# clusters, each with a time stamp of its own (an odd second: FAT keeps
# two), and a tree with long names.
mkdir -p src/"Project Files/Source Code"
echo "a small note" >"src/Small note.txt"
head -c 23456 /dev/urandom >"src/big data.bin"
echo "read me first" >"src/Project Files/Read me first.txt"
printf 'int main(void) { return 0; }\n' >"src/Project Files/Source Code/main program.c"
echo "資料" >"src/Project Files/資料の一覧.txt"
touch -d '2021-06-15 12:34:57' "src/Small note.txt"
touch -d '2019-02-03 04:05:07' "src/big data.bin"
touch -d '2020-11-30 23:58:59' "src/Project Files/Read me first.txt"
# What the peer puts on the diskette first: a long name, a Japanese name, a
# folder with a file.
mkdir -p seed/sub
echo "written by mcopy" >"seed/A long name file.txt"
echo "日本語" >"seed/日本語のファイル.txt"
head -c 3000 /dev/urandom >seed/sub/inner.bin
touch -d '2018-07-08 09:10:11' seed/*.txt seed/sub/inner.bin

# peer_make SIZE FLAT: the diskette as the peer formats it, filled.
peer_make() {
  local row s h how=
  for row in "${geometries[@]}"; do
    IFS='|' read -r s _ h <<<"$row"
    if [[ $s == "$1" ]]; then how=$h; fi
  done
  case $how in
    mkfs.fat) mkfs.fat -C "$2" 1232 -S 1024 -s 1 -r 192 -M 0xFE -g 2/8 -f 2 >/dev/null ;;
    *) # shellcheck disable=SC2086
      $how -C -i "$2" :: ;;
  esac || fail "the peer did not make the $1 diskette"
  mcopy -s -m -i "$2" ../seed/* ::/ || fail "mcopy did not fill the $1 diskette"
}

# flat_of IMAGE KIND FLAT: the flat diskette the image holds, for the peers.
flat_of() {
  case $2 in
    flat) cp "$1" "$3" ;;
    records) z export "$1" "$3" --force >/dev/null ;;
    *) z convert "$1" "$3" --format flat --force >/dev/null ;;
  esac
}

# free_bytes IMAGE: the free bytes info gives.
free_bytes() {
  local free
  free=$(z info "$1" | sed -n 's/^Free: *\([0-9]*\) bytes$/\1/p')
  [[ -n $free ]] || fail "info gives no free bytes: $(z info "$1")"
  echo "$free"
}

# check_clean IMAGE KIND STEP: check finds nothing; a container check does
# not read is checked as the record image convert makes of it.
check_clean() {
  local img=$1
  if [[ -n ${expected_fail["check:$2"]:-} ]]; then
    rm -f check.sav
    z convert "$1" check.sav --format records >err.txt 2>&1 || fail "$3: convert to records: $(cat err.txt)"
    img=check.sav
  fi
  z check "$img" >check.txt 2>&1 || fail "$3: check: $(cat check.txt)"
}

# judge_info IMAGE DISKETTE CONTAINER STEP: info names both.
judge_info() {
  z info "$1" >info.txt 2>err.txt || fail "$4: info: $(cat err.txt)"
  local diskette container
  diskette=$(sed -n 's/^Diskette: *//p' info.txt)
  container=$(sed -n 's/^Container: *//p' info.txt)
  [[ $diskette == "$2" || $diskette == "$2 ("*")" ]] || fail "$4: info does not name the diskette $2: $(cat info.txt)"
  [[ $container == "$3" ]] || fail "$4: info does not name the container $3: $(cat info.txt)"
}

# judge_list IMAGE STEP: zobrel-cli ls -R lists the model's tree, names and sizes.
judge_list() {
  z ls "$1" -R --json >ls.json 2>err.txt || fail "$2: ls -R failed: $(cat err.txt)"
  python3 ../ls_json.py <ls.json >ls.txt
  tree model >model.txt
  diff model.txt ls.txt >diff.txt || fail "$2: zobrel-cli ls -R differs from the model: $(head -8 diff.txt)"
}

# judge_get IMAGE STEP: get -r of the whole tree gives the model, bytes and
# time stamps.
judge_get() {
  rm -rf got && mkdir got
  z get "$1" -r -o got >err.txt 2>&1 || fail "$2: get -r: $(cat err.txt)"
  diff -r model got >diff.txt || fail "$2: get -r differs from the model: $(head -8 diff.txt)"
  stamps model got >stamps.txt
  [[ ! -s stamps.txt ]] || fail "$2: get -r: time stamps: $(head -4 stamps.txt)"
  chmod -R u+w got
  # cat of every file, one after the other, gives their bytes.
  local files=()
  mapfile -t files < <(cd model && find . -type f -printf '%P\n' | sort)
  z cat "$1" "${files[@]}" >cat.bin 2>err.txt || fail "$2: cat: $(cat err.txt)"
  (cd model && cat "${files[@]}") | cmp -s - cat.bin || fail "$2: cat gives other bytes than the files hold"
}

# judge_peers IMAGE KIND STEP: fsck.fat -n finds nothing, check finds
# nothing, and mtools reads the model's tree: paths, and every file's bytes
# and time stamp.
judge_peers() {
  local img=$1 kind=$2 step=$3
  rm -f flat.img
  flat_of "$img" "$kind" flat.img || fail "$step: no flat diskette from the image"
  fsck.fat -n flat.img >fsck.txt 2>&1 || fail "$step: fsck.fat -n: $(tail -5 fsck.txt)"
  ! grep -Eiq 'dirty|lost|free cluster summary' fsck.txt || fail "$step: fsck.fat -n: $(cat fsck.txt)"
  check_clean "$img" "$kind" "$step"
  mdir -/ -b -i flat.img :: 2>err.txt | sed -n 's|^::/||p' | sort >mdir.txt
  paths model >paths.txt
  diff paths.txt mdir.txt >diff.txt || fail "$step: mdir -/ differs from the model: $(head -8 diff.txt)"
  rm -rf peer && mkdir peer
  if [[ -n $(ls -A model) ]]; then
    mcopy -s -m -n -i flat.img '::/*' peer/ 2>err.txt || fail "$step: mcopy out: $(cat err.txt)"
  fi
  diff -r model peer >diff.txt || fail "$step: what mtools reads differs from the model: $(head -8 diff.txt)"
  stamps model peer >stamps.txt
  [[ ! -s stamps.txt ]] || fail "$step: time stamps mtools reads: $(head -4 stamps.txt)"
  chmod -R u+w peer
}

# run_combo SIZE NAME KIND FILE FORMAT CONTAINER: the whole sequence for one
# diskette in one container; exits at the first fault (run in a subshell).
run_combo() {
  local size=$1 name=$2 kind=$3 file=$4 format=$5 container=$6
  local full=0
  [[ ${GEOMETRY_ALL_STEPS:-0} == 1 || $every_step == *" $size "* ]] && full=1
  mkdir "$size-$kind" || fail "no folder"
  cd "$size-$kind" || fail "no folder"
  cp -a ../seed model

  peer_make "$size" f.img
  case $kind in
    flat) cp f.img "$file" ;;
    records) z import f.img "$file" >err.txt 2>&1 || fail "import: $(cat err.txt)" ;;
    *) z convert f.img "$file" --format "$format" >err.txt 2>&1 || fail "convert: $(cat err.txt)" ;;
  esac
  local bytes
  bytes=$(stat -c %s "$file")
  judge_info "$file" "$name" "$container" "as brought in"
  judge_list "$file" "as the peer wrote it"
  judge_peers "$file" "$kind" "as the peer wrote it"

  # The sequence: command (after IMAGE) | what it does to the model.
  local steps=(
    "put|z put $file '../src/Small note.txt'|cp -p '../src/Small note.txt' model/"
    "put (many clusters)|z put $file '../src/big data.bin'|cp -p '../src/big data.bin' model/"
    "put (the whole free space)|head -c \$(free_bytes $file) /dev/urandom >full.bin && z put $file full.bin|cp -p full.bin model/"
    "rm (the full disk's file)|z rm $file full.bin|rm model/full.bin"
    "put -r|z put $file -r '../src/Project Files'|cp -a '../src/Project Files' model/"
    "mkdir -p|z mkdir $file -p 'Archive/2024/Old Stuff'|mkdir -p 'model/Archive/2024/Old Stuff'"
    "mv into a folder|z mv $file 'Small note.txt' Archive/|mv 'model/Small note.txt' model/Archive/"
    "mv (rename)|z mv $file 'Project Files/Read me first.txt' 'Project Files/Renamed notes.txt'|mv 'model/Project Files/Read me first.txt' 'model/Project Files/Renamed notes.txt'"
    "attrib +r|z attrib $file +r 'big data.bin'|:"
    "rm|z rm $file 'A long name file.txt'|rm 'model/A long name file.txt'"
    "rm -r|z rm $file -r sub|rm -r model/sub"
    "label|z label $file 'NEW LABEL'|:"
  )
  local i row what command change
  for i in "${!steps[@]}"; do
    IFS='|' read -r what command change <<<"${steps[$i]}"
    eval "$command" >out.txt 2>err.txt || fail "$what: exit $?: $(cat err.txt)"
    eval "$change"
    if [[ $full == 1 || $i == $((${#steps[@]} - 1)) ]]; then
      judge_get "$file" "after $what"
      judge_peers "$file" "$kind" "after $what"
      case $what in
        "attrib +r") mattrib -i flat.img "::/big data.bin" | grep -q '^ *A* *R' ||
          fail "attrib +r: mattrib reads $(mattrib -i flat.img "::/big data.bin")" ;;
      esac
    else
      check_clean "$file" "$kind" "after $what"
    fi
  done
  # What the sequence left, read by the peers once more.
  mattrib -i flat.img "::/big data.bin" | grep -q '^ *A* *R' || fail "mattrib does not read big data.bin read-only"
  [[ $(mlabel -s -i flat.img ::) =~ "Volume label is NEW LABEL" ]] || fail "mlabel reads: $(mlabel -s -i flat.img ::)"
  [[ $(z label "$file") == "NEW LABEL" ]] || fail "label reads: $(z label "$file")"

  judge_list "$file" "after the sequence"

  # The container stays what it was.
  [[ $kind == records || $(stat -c %s "$file") == "$bytes" ]] || fail "the $kind file is $(stat -c %s "$file") bytes, not $bytes"
  judge_info "$file" "$name" "$container" "after the sequence"

  # Refusals: exit 1, nothing changed.
  local before
  refused() {  # WHAT FILE COMMAND...
    local what=$1 target=$2 rc=0
    shift 2
    before=$(sha256sum <"$target")
    "$@" >out.txt 2>err.txt || rc=$?
    [[ $rc == 1 ]] || fail "$what: exit $rc, not 1: $(cat err.txt)"
    [[ $(sha256sum <"$target") == "$before" ]] || fail "$what: the image changed"
  }
  head -c $(($(free_bytes "$file") + 1)) /dev/zero >too-large.bin
  refused "a file one byte too large" "$file" z put "$file" too-large.bin
  python3 ../container.py "$file" "$kind" f.img || fail "the container could not be read apart from the program"
  # What the container holds, read apart from the program, is what the
  # program gave the peers.
  cmp -s flat."$kind" flat.img || fail "the $kind file holds another diskette than the program reads from it"
  refused "put into an image with no boot sector" none."$kind" z put none."$kind" ../src/"Small note.txt"
  refused "put with --geometry into an image with no boot sector" none."$kind" \
    z put --geometry "$size" none."$kind" ../src/"Small note.txt"
  z ls -R "$file" >ls.txt
  before=$(sha256sum <none."$kind")
  z ls --geometry "$size" -R none."$kind" >ls-none.txt 2>err.txt || fail "ls --geometry $size: $(cat err.txt)"
  [[ $(sha256sum <none."$kind") == "$before" ]] || fail "ls --geometry $size changed the image"
  diff ls.txt ls-none.txt >diff.txt || fail "ls --geometry $size of an image without boot sector: $(head -8 diff.txt)"
  refused "ls of a boot sector with 256 bytes a sector" bad."$kind" z ls bad."$kind"
  grep -q "256 bytes per sector" err.txt || fail "ls of 256 bytes a sector said: $(cat err.txt)"

  # check and check --repair of the container itself: clean, nothing written.
  local checked=0
  cp "$file" repair."$kind"
  before=$(sha256sum <repair."$kind")
  if z check "$file" >check.txt 2>&1 && z check --repair --no-backup repair."$kind" >>check.txt 2>&1 &&
    [[ $(sha256sum <repair."$kind") == "$before" ]]; then
    checked=1
  fi
  if [[ -n ${expected_fail["check:$kind"]:-} ]]; then
    [[ $checked == 0 ]] || fail "check reads the $kind file now: take its mark away"
    z check --repair --no-backup repair."$kind" >/dev/null 2>&1 || true
    [[ $(sha256sum <repair."$kind") == "$before" ]] || fail "check --repair of the $kind file it cannot read changed it"
    echo "check" >../"$size-$kind.xfail"
  else
    [[ $checked == 1 ]] || fail "check or check --repair of the $kind file: $(head -5 check.txt)"
  fi
}

declare -A result=()
failures=0
for grow in "${geometries[@]}"; do
  IFS='|' read -r size name _ <<<"$grow"
  [[ -z ${GEOMETRY_ONLY:-} || " $GEOMETRY_ONLY " == *" $size "* ]] || continue
  for crow in "${containers[@]}"; do
    IFS='|' read -r kind file format container <<<"$crow"
    [[ -z ${CONTAINER_ONLY:-} || " $CONTAINER_ONLY " == *" $kind "* ]] || continue
    t0=$SECONDS
    (set -e; run_combo "$size" "$name" "$kind" "$file" "$format" "$container") >"$size-$kind.log" 2>&1
    rc=$?
    xfail=${expected_fail["$size:$kind"]:-}
    if [[ $rc == 0 && -z $xfail && -e "$size-$kind.xfail" ]]; then
      result["$size:$kind"]="ok/xf:$(cat "$size-$kind.xfail")"
    elif [[ $rc == 0 && -z $xfail ]]; then
      result["$size:$kind"]=ok
    elif [[ $rc != 0 && -n $xfail ]]; then
      result["$size:$kind"]=xfail
    elif [[ $rc == 0 ]]; then
      result["$size:$kind"]=XPASS
      echo "$size $kind: passes, but is marked to fail ($xfail)" >&2
      failures=$((failures + 1))
    else
      result["$size:$kind"]=FAIL
      echo "$size $kind: $(head -c 1500 "$size-$kind.log")" >&2
      failures=$((failures + 1))
    fi
    echo "$size $kind: ${result["$size:$kind"]} ($((SECONDS - t0)) s)"
  done
done

# The table: diskette by container.
printf '\n%-20s' diskette
for crow in "${containers[@]}"; do printf '%-15s' "${crow%%|*}"; done
echo
for grow in "${geometries[@]}"; do
  IFS='|' read -r size name _ <<<"$grow"
  printf '%-20s' "$name"
  for crow in "${containers[@]}"; do printf '%-15s' "${result["$size:${crow%%|*}"]:--}"; done
  echo
done
if [[ ${GEOMETRY_ALL_STEPS:-0} == 1 ]]; then every_step=" every diskette"; fi
echo "($((SECONDS - started)) s; the peers after every step for:$every_step)"
[[ $failures == 0 ]] || fail "$failures combinations failed"
