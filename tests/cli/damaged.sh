#!/bin/bash
# Damaged metadata and files that are no image: what every changing and
# reading command must do on each, judged by sha256sum, a rule of what may
# not be written over (written apart from the core), cat, check and fsck.fat.
set -euo pipefail
export LC_ALL=C TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
[[ -f "${ZOBREL_SOURCE_DIR:-}/samples/sample.sav" ]] || fail "ZOBREL_SOURCE_DIR does not hold samples/sample.sav"
command -v mkfs.fat >/dev/null || fail "mkfs.fat (dosfstools) is not installed"
command -v mcopy >/dev/null || fail "mcopy (mtools) is not installed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
cli() { "$ZOBREL_CLI" "$@"; }

# Fixtures: the sample image changed sector by sector.
#   drop:S          the record of sector S left out
#   boot16:OFF:V    a 16-bit field of the boot sector set
#   free1:C         cluster C's entry set free in the first table copy only
#   share:A:B       root entry B (11 bytes of 8.3 name) set on root entry A's chain
#   link:A:B        the last cluster of root entry A's chain linked, in both
#                   copies, to root entry B's first cluster (A itself: a loop)
cat >fixture.py <<'PY'
import sys
src, dst, ops = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open(src, 'rb').read()
records = [[int.from_bytes(data[i:i + 4], 'little'), bytearray(data[i + 4:i + 516])] for i in range(0, len(data), 516)]
def sector(s):
    for r in records:
        if r[0] == s:
            return r[1]
    raise SystemExit('no record of sector %d' % s)
def table_set(n, v, base):
    t = bytearray(b''.join(sector(s) for s in range(base, base + 3)))
    o = n * 3 // 2
    if n & 1:
        t[o] = (t[o] & 0x0F) | ((v & 0xF) << 4); t[o + 1] = v >> 4
    else:
        t[o] = v & 0xFF; t[o + 1] = (t[o + 1] & 0xF0) | (v >> 8)
    for i in range(3):
        sector(base + i)[:] = t[512 * i:512 * i + 512]
def table_get(n, base):
    t = b''.join(sector(s) for s in range(base, base + 3))
    o = n * 3 // 2
    v = t[o] | t[o + 1] << 8
    return v >> 4 if n & 1 else v & 0xFFF
def root_entry(name11):
    for s in range(7, 14):
        for i in range(0, 512, 32):
            if bytes(sector(s)[i:i + 11]) == name11.encode():
                return sector(s), i
    raise SystemExit('no root entry ' + name11)
def first_cluster(name11):
    sec, i = root_entry(name11)
    return int.from_bytes(sec[i + 26:i + 28], 'little')
for op in ops:
    kind, *args = op.split(':')
    if kind == 'drop':
        records = [r for r in records if r[0] != int(args[0])]
    elif kind == 'boot16':
        off, v = int(args[0]), int(args[1])
        sector(0)[off:off + 2] = v.to_bytes(2, 'little')
    elif kind == 'free1':
        table_set(int(args[0]), 0, 1)
    elif kind == 'share':
        sec, i = root_entry(args[1])
        sec[i + 26:i + 28] = first_cluster(args[0]).to_bytes(2, 'little')
    elif kind == 'link':
        last = first_cluster(args[0])
        while 2 <= table_get(last, 1) < 0xFF8:
            last = table_get(last, 1)
        table_set(last, first_cluster(args[1]), 1)
        table_set(last, first_cluster(args[1]), 4)
    elif kind == 'end':
        table_set(int(args[0]), 0xFFF, 1)
        table_set(int(args[0]), 0xFFF, 4)
open(dst, 'wb').write(b''.join(r[0].to_bytes(4, 'little') + bytes(r[1]) for r in records))
PY

# The rule, apart from the core: the data clusters whose bytes no command may
# change are those either table copy of the image before holds, and all those
# a table sector absent from both copies covers. Names those written over.
cat >kept.py <<'PY'
import sys
def sectors(path):
    data = open(path, 'rb').read()
    present = {}
    for i in range(0, len(data) - 515, 516):
        present.setdefault(int.from_bytes(data[i:i + 4], 'little'), data[i + 4:i + 516])
    return present
before, after = sectors(sys.argv[1]), sectors(sys.argv[2])
def table(base):
    return b''.join(before.get(s, bytes(512)) for s in range(base, base + 3))
def entry(t, n):
    o = n * 3 // 2
    pair = t[o] | (t[o + 1] << 8)
    return pair >> 4 if n & 1 else pair & 0xFFF
first, second = table(1), table(4)
changed = []
for c in range(2, 715):
    unknown = any(1 + b // 512 not in before and 4 + b // 512 not in before for b in (c * 3 // 2, c * 3 // 2 + 1))
    if unknown or entry(first, c) or entry(second, c):
        s = 14 + 2 * (c - 2)
        if any(before.get(x) != after.get(x) for x in (s, s + 1)):
            changed.append(c)
if changed:
    print('clusters written over:', changed)
    sys.exit(1)
PY

cp "$ZOBREL_SOURCE_DIR/samples/sample.sav" sample.sav
cli check sample.sav >/dev/null || fail "the sample is not clean"
echo "new file, put into a damaged image" >host.txt
head -c 300000 /dev/urandom >large.bin   # takes clusters past every gap of the sample
mkdir -p hostdir/inner && echo one >hostdir/a.txt && echo two >hostdir/inner/b.txt

python3 fixture.py sample.sav absent-first.sav drop:1
python3 fixture.py sample.sav absent-second.sav drop:4
python3 fixture.py sample.sav absent-both.sav drop:2 drop:5
# KILO.BIN, its clusters free in the first copy only: a crash between the copies' writes.
kilo=$(cli ls sample.sav --json | python3 -c 'import json,sys; print([e["cluster"] for e in json.load(sys.stdin)["entries"] if e["name"] == "KILO"][0])')
python3 fixture.py sample.sav copies-differ.sav "free1:$kilo"
python3 fixture.py sample.sav root224.sav boot16:17:224
python3 fixture.py sample.sav bps256.sav boot16:11:256
python3 fixture.py sample.sav no-boot.sav drop:0
# Chains that cross: removing or replacing one name would free the other's clusters.
python3 fixture.py sample.sav shared.sav "share:KILO    BIN:README  TXT"
python3 fixture.py sample.sav loop.sav "link:FIVEK   DAT:FIVEK   DAT"
python3 fixture.py sample.sav into-folder.sav "link:FIVEK   DAT:SUBDIR     "
mkfs.fat -C mkfs1440.img 1440 >/dev/null
mcopy -i mkfs1440.img host.txt ::HOST.TXT
cli cat sample.sav README.TXT >readme1440.txt
mcopy -i mkfs1440.img readme1440.txt ::README.TXT
cli import --force mkfs1440.img mkfs1440.sav 2>/dev/null
: >empty.sav
printf 'Dear diary,\nthis is a letter, not a disk.\n' >text.sav
head -c 20000 /dev/urandom >random.sav
cli export sample.sav flat.sav

changing=("put IMG host.txt" "put IMG large.bin" "put IMG -r hostdir" "rm IMG -f README.TXT" "rmlfn IMG" "mkdir IMG NEWDIR"
  "mv IMG README.TXT MOVED.TXT" "attrib IMG +h README.TXT" "label IMG NEWLABEL")
reading=("ls IMG" "ls IMG -R" "info IMG" "cat IMG README.TXT" "get IMG -o got README.TXT")

# fixture | changing commands | reading commands | check after an allowed change
#   allowed / refused; check: clean (check and fsck.fat clean after), any
fixtures=(
  "absent-first.sav|allowed|allowed|clean"
  "absent-second.sav|allowed|allowed|clean"
  "absent-both.sav|allowed|allowed|any"
  "copies-differ.sav|allowed|allowed|any"
  "root224.sav|allowed|allowed|any"
  "mkfs1440.sav|allowed|allowed|clean"
  "no-boot.sav|refused|allowed|-"
  "shared.sav|refused|allowed|-"
  "loop.sav|refused|allowed|-"
  "into-folder.sav|refused|allowed|-"
  "empty.sav|refused|allowed|-"
  "text.sav|refused|refused|-"
  "random.sav|refused|refused|-"
  "flat.sav|allowed|allowed|clean"
)

# Every file of the image as get -r gives it (a broken chain fails as before and after).
files_of() {
  rm -rf "$2" && mkdir "$2"
  cli get "$1" -r -o "$2" >/dev/null 2>&1 || true
}

# The bytes of every file but those the commands name, as sorted digests.
contents() {
  (cd "$1" && find . -type f ! -name README.TXT ! -name MOVED.TXT ! -name host.txt ! -name large.bin ! -path './hostdir*' \
    -exec sha256sum {} + | cut -d' ' -f1 | sort)
}

refused_line() {  # command, image: one line naming the image, with a way out
  [[ $(wc -l <err.txt) == 1 ]] || fail "$1 on $2: not one line: $(cat err.txt)"
  grep -q "^zobrel-cli: $2: " err.txt || fail "$1 on $2: the line does not name the image: $(cat err.txt)"
  grep -Eq 'zobrel-cli (check|new|import)' err.txt || fail "$1 on $2: no hint: $(cat err.txt)"
}

for row in "${fixtures[@]}"; do
  IFS='|' read -r fixture change read after <<<"$row"
  echo "== $fixture (changes $change, reads $read)"
  for command in "${changing[@]}"; do
    cp "$fixture" img.sav
    before=$(sha256sum <img.sav)
    files_of img.sav files.before
    cp img.sav img.before
    rc=0
    # shellcheck disable=SC2086
    cli ${command//IMG/img.sav} >out.txt 2>err.txt || rc=$?
    if [[ $change == refused ]]; then
      [[ $rc == 1 ]] || fail "$command on $fixture exited $rc: $(cat err.txt)"
      [[ $(sha256sum <img.sav) == "$before" ]] || fail "$command on $fixture changed the image"
      refused_line "$command" img.sav
      case $fixture in
        shared.sav | loop.sav | into-folder.sav)
          grep -q 'entries share clusters.*check --repair img.sav' err.txt || fail "$command on $fixture said: $(cat err.txt)" ;;
      esac
      continue
    fi
    [[ $rc == 0 ]] || fail "$command on $fixture exited $rc: $(cat err.txt)"
    # No cluster held before was written over; no file but the target changed.
    python3 kept.py img.before img.sav >kept.txt || fail "$command on $fixture: $(cat kept.txt)"
    files_of img.sav files.after
    # By their bytes: rmlfn changes the names get gives them.
    diff <(contents files.before) <(contents files.after) >/dev/null ||
      fail "$command on $fixture changed files it did not name: $(diff <(contents files.before) <(contents files.after) | head -5)"
    # Where the command wrote the table (all six sectors now there), the
    # volume is clean; a rename or an attribute alone leaves it as it was.
    if [[ $after == clean ]] && python3 -c '
import sys; d = open(sys.argv[1], "rb").read()
sys.exit(0 if {1, 2, 3, 4, 5, 6} <= {int.from_bytes(d[i:i + 4], "little") for i in range(0, len(d), 516)} else 1)' img.sav; then
      cli check img.sav >check.txt || fail "$command on $fixture: check after: $(cat check.txt)"
      cli export img.sav img.flat
      fsck.fat -n img.flat >fsck.txt 2>&1 || fail "$command on $fixture: fsck.fat after: $(cat fsck.txt)"
      rm -f img.flat
    fi
  done
  for command in "${reading[@]}"; do
    cp "$fixture" img.sav
    before=$(sha256sum <img.sav)
    rm -rf got && mkdir got
    rc=0
    # shellcheck disable=SC2086
    cli ${command//IMG/img.sav} >out.txt 2>err.txt || rc=$?
    [[ $(sha256sum <img.sav) == "$before" ]] || fail "$command changed $fixture"
    if [[ $read == refused ]]; then
      [[ $rc == 1 ]] || fail "$command on $fixture exited $rc"
      [[ ! -s out.txt ]] || fail "$command on $fixture printed: $(head -3 out.txt)"
      [[ -z $(ls got) ]] || fail "$command on $fixture wrote host files"
      refused_line "$command" img.sav
    elif [[ $command == "cat IMG README.TXT" && $fixture == root224.sav ]]; then
      # Its boot sector places the root and the data elsewhere than the
      # sample's files lie: the bytes are the ones that geometry gives, as
      # mtools reads them.
      [[ $rc == 0 ]] || fail "$command on $fixture exited $rc: $(cat err.txt)"
      cli export img.sav root224.flat --force 2>/dev/null
      mtype -i root224.flat ::README.TXT | cmp -s - out.txt || fail "$command on $fixture read other bytes than mtools"
    elif [[ $command == "cat IMG README.TXT" && $fixture != empty.sav && $fixture != shared.sav ]]; then
      # What it reads is the file's bytes, never another sector's (on
      # shared.sav README.TXT's entry names KILO.BIN's chain).
      [[ $rc == 0 ]] || fail "$command on $fixture exited $rc: $(cat err.txt)"
      cli cat sample.sav README.TXT | cmp -s - out.txt || fail "$command on $fixture read other bytes"
    elif [[ $fixture == empty.sav ]]; then
      # An empty image reads as an empty disk: nothing found, no garbage.
      case $command in
        "ls IMG" | "ls IMG -R" | "info IMG") [[ $rc == 0 ]] || fail "$command on an empty image exited $rc" ;;
        *) [[ $rc == 1 && ! -s out.txt ]] || fail "$command on an empty image: exit $rc, $(head -c 200 out.txt)" ;;
      esac
    else
      [[ $rc == 0 ]] || fail "$command on $fixture exited $rc: $(cat err.txt)"
    fi
  done
done

echo "== check and check --repair on what is no sector-record image"
for row in "empty.sav|an empty file" "text.sav|not a sector-record image" "random.sav|not a sector-record image" \
  "flat.sav|a flat 737,280-byte diskette image" "mkfs1440.img|a flat diskette image of 1474560 bytes"; do
  IFS='|' read -r fixture says <<<"$row"
  cp "$fixture" img.sav
  before=$(sha256sum <img.sav)
  rc=0
  cli check img.sav >out.txt 2>err.txt || rc=$?
  [[ $rc == 1 ]] || fail "check of $fixture exited $rc"
  [[ ! -s out.txt ]] || fail "check of $fixture printed findings: $(head -3 out.txt)"
  [[ "$(cat err.txt)" == "zobrel-cli: img.sav: $says"* ]] || fail "check of $fixture said: $(cat err.txt)"
  grep -q 'zobrel-cli import' err.txt || fail "check of $fixture gives no hint to import"
  [[ $(wc -l <err.txt) == 1 ]] || fail "check of $fixture: more than one line"
  for repair in "--repair" "--repair --no-backup" "--repair --salvage"; do
    rc=0
    # shellcheck disable=SC2086
    cli check img.sav $repair >out.txt 2>err.txt || rc=$?
    [[ $rc == 3 ]] || fail "check $repair of $fixture exited $rc"
    [[ $(sha256sum <img.sav) == "$before" ]] || fail "check $repair rewrote $fixture"
    [[ ! -e img.sav.bak ]] || fail "check $repair of $fixture made a backup"
    grep -q "nothing repaired" err.txt || fail "check $repair of $fixture said: $(cat err.txt)"
  done
done

echo "== an image without a boot sector: check --repair writes one, and then it takes changes"
cp no-boot.sav img.sav
rc=0
cli check img.sav --repair --no-backup >out.txt || rc=$?
[[ $rc == 1 ]] || fail "check --repair of an image without a boot sector exited $rc: $(cat out.txt)"
grep -q 'a fresh boot sector of the 720 KB layout written \[boot-sector\]$' out.txt || fail "no repair line: $(cat out.txt)"
cli check img.sav >check.txt || fail "check after the boot sector was written: $(cat check.txt)"
cli label img.sav >label.txt
[[ "$(cat label.txt)" == "$(cli label sample.sav)" ]] || fail "the label changed: $(cat label.txt)"
files_of sample.sav files.before
cli put img.sav host.txt
files_of img.sav files.after
diff -r -x host.txt files.before files.after || fail "files changed by the repair or the put"
cli export img.sav img.flat
fsck.fat -n img.flat >fsck.txt 2>&1 || fail "fsck.fat after the repair and put: $(cat fsck.txt)"

echo "== table sectors absent from both copies: held back until check --repair writes them"
cp absent-both.sav img.sav
free_of() { cli info "$1" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["free"])'; }
held=$(free_of img.sav)
cli check img.sav >check.txt && fail "check finds nothing in absent table sectors"
grep -q 'table sector 2 and its copy, sector 5, are absent from the image' check.txt || fail "check said: $(cat check.txt)"
cli check img.sav --repair --no-backup >repair.txt || true
cli check img.sav >check.txt || fail "check after the repair of absent table sectors: $(cat check.txt)"
(( $(free_of img.sav) == $(free_of sample.sav) && held < $(free_of sample.sav) )) ||
  fail "free bytes: $held held back, $(free_of img.sav) after the repair, $(free_of sample.sav) in the sample"
files_of img.sav files.after
files_of sample.sav files.before
diff -r files.before files.after >/dev/null || fail "the repair of absent table sectors changed files"

echo "== a link the first copy lost: the file reads whole, and the next changes keep its clusters"
# The largest file of the sample and the second cluster of its chain, read from the first copy.
read -r big second < <(python3 - sample.sav <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
sectors = {int.from_bytes(data[i:i + 4], 'little'): data[i + 4:i + 516] for i in range(0, len(data), 516)}
table = b''.join(sectors[s] for s in (1, 2, 3))
root = b''.join(sectors.get(s, bytes(512)) for s in range(7, 14))
def entry(n):
    o = n * 3 // 2
    v = table[o] | table[o + 1] << 8
    return v >> 4 if n & 1 else v & 0xFFF
files = [(int.from_bytes(root[i + 28:i + 32], 'little'), root[i:i + 11], int.from_bytes(root[i + 26:i + 28], 'little'))
         for i in range(0, len(root), 32) if root[i] not in (0, 0xE5) and not root[i + 11] & 0x18]
size, name, first = max(files)
base, ext = name[:8].decode().rstrip(), name[8:].decode().rstrip()
print(base + ('.' + ext if ext else ''), entry(first))
PY
)
python3 fixture.py sample.sav lost-link.sav "free1:$second"
mkdir -p want got && cli get sample.sav -o want "$big"
cli get lost-link.sav -o got "$big" || fail "get of $big, a link lost in the first copy"
cmp "want/$big" "got/$big" || fail "$big read through the second copy differs"
# Each copy in takes the lowest free clusters: the first writes the table
# anew, the second must still find the lost link's clusters held.
for round in 1 2; do
  head -c 150000 /dev/urandom >"fill$round.bin"
  cli put lost-link.sav "fill$round.bin" || fail "put of fill$round.bin on lost-link.sav"
  cli cat lost-link.sav "$big" | cmp - "want/$big" || fail "put of fill$round.bin wrote over $big"
done

echo "== a chain that ends before the file's size: get fails and the host file stays"
python3 fixture.py sample.sav short-chain.sav "end:$second"
mkdir -p short && echo "kept" >"short/$big"
rc=0
cli get short-chain.sav -o short "$big" 2>err.txt || rc=$?
[[ $rc == 1 ]] || fail "get of a short chain exited $rc"
grep -q 'cannot be read whole' err.txt || fail "get of a short chain said: $(cat err.txt)"
[[ $(cat "short/$big") == kept ]] || fail "get of a short chain changed the host file"
rc=0
cli cat short-chain.sav "$big" >/dev/null 2>&1 || rc=$?
[[ $rc == 1 ]] || fail "cat of a short chain exited $rc"

if cli --help 2>&1 | grep -q '^ *mount IMAGE'; then
  echo "== mount refuses a boot sector that makes no sense, or none to write by, before it mounts"
  mkdir mnt
  for fixture in bps256.sav no-boot.sav empty.sav; do
    cp "$fixture" img.sav
    before=$(sha256sum <img.sav)
    rc=0
    cli mount img.sav mnt >out.txt 2>err.txt || rc=$?
    [[ $rc == 1 ]] || { fusermount3 -u mnt 2>/dev/null || true; fail "mount of $fixture exited $rc"; }
    refused_line "mount" img.sav
    [[ $(sha256sum <img.sav) == "$before" ]] || fail "mount changed $fixture"
  done
  if [[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null; then
    echo "== mount of chains that cross: read-only, and it says so"
    for fixture in shared.sav loop.sav; do
      cp "$fixture" img.sav
      before=$(sha256sum <img.sav)
      cli mount img.sav mnt 2>err.txt || fail "mount of $fixture failed: $(cat err.txt)"
      rc=0
      rm mnt/README.TXT 2>rm.txt || rc=$?
      cat mnt/KILO.BIN >/dev/null || rc=$((rc + 100))
      fusermount3 -u mnt
      grep -q "^zobrel-cli: img.sav: entries share clusters.*mounted read-only" err.txt ||
        fail "mount of $fixture said: $(cat err.txt)"
      [[ $rc == 1 ]] && grep -qi 'read-only file system' rm.txt || fail "rm through the mount of $fixture: $rc, $(cat rm.txt)"
      [[ $(sha256sum <img.sav) == "$before" ]] || fail "mount changed $fixture"
    done
  fi
fi
echo "damaged images: all cases passed"
