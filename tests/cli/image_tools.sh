#!/bin/bash
# zobrel-cli new, export, import and check as processes: what they write, what
# they refuse, and agreement with mkfs.fat, mtools and fsck.fat.
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
for tool in mkfs.fat fsck.fat mcopy mdir mlabel python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
cli() { "$ZOBREL_CLI" "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# expect_fail CODE FILE... -- COMMAND...: the command exits with CODE, prints
# one line on standard error and nothing on standard output, and the files
# are as they were before (absent ones stay absent).
expect_fail() {
  local code="$1" f
  shift
  local files=()
  while [[ "$1" != -- ]]; do files+=("$1"); shift; done
  shift
  for f in "${files[@]}"; do
    if [[ -e "$f" ]]; then cp -p "$f" "$f.before"; fi
  done
  local rc=0
  "$@" >out.txt 2>err.txt || rc=$?
  [[ $rc == "$code" ]] || fail "$* exited $rc, not $code: $(cat err.txt)"
  [[ ! -s out.txt ]] || fail "$* printed on standard output"
  if [[ $code == 1 ]]; then
    [[ $(wc -l <err.txt) == 1 ]] || fail "$* did not print one error line: $(cat err.txt)"
  fi
  for f in "${files[@]}"; do
    if [[ -e "$f.before" ]]; then
      cmp -s "$f" "$f.before" || fail "$* changed $f"
      rm "$f.before"
    else
      [[ ! -e "$f" ]] || fail "$* created $f"
    fi
  done
  ! ls ./*.zobrel-part >/dev/null 2>&1 || fail "$* left a partial file"
}

sectors_of() {  # the sector numbers of a record image, in file order
  python3 - "$1" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
assert len(b) % 516 == 0, len(b)
print(' '.join(str(int.from_bytes(b[k:k + 4], 'little')) for k in range(0, len(b), 516)))
PY
}

echo "== help"
for command in new export import check; do
  cli "$command" --help >help.txt || fail "$command --help failed"
  grep -q "^  $command " help.txt || fail "$command --help does not show $command"
done

echo "== new"
cli new fresh.sav
[[ "$(sectors_of fresh.sav)" == "0 1 2 3 4 5 6 7 8 9 10 11 12 13" ]] || fail "new wrote sectors $(sectors_of fresh.sav)"
cli export fresh.sav fresh.img
[[ $(stat -c %s fresh.img) == 737280 ]] || fail "export is not 737280 bytes"
fsck.fat -n fresh.img >fsck.txt 2>&1 || { cat fsck.txt; fail "fsck.fat finds faults in a new volume"; }
mkfs.fat -C -F 12 -f 2 -r 112 -s 2 -S 512 -R 1 -M 0xF9 -g 2/9 -i 0 mkfs.img 720 >/dev/null
# The parameter block (bytes 11-38) and both tables are those of mkfs.fat.
cmp <(head -c 39 fresh.img | tail -c 28) <(head -c 39 mkfs.img | tail -c 28) || fail "parameter block differs from mkfs.fat's"
cmp <(head -c 7168 fresh.img | tail -c 6656) <(head -c 7168 mkfs.img | tail -c 6656) || fail "tables or root differ from mkfs.fat's"

cli new -l "Work 1" labelled.sav
cli export labelled.sav labelled.img
mlabel -s -i labelled.img :: | grep -q "Volume label is WORK 1" || fail "mlabel does not see the label"
fsck.fat -n labelled.img >fsck.txt 2>&1 || { cat fsck.txt; fail "fsck.fat finds faults in a labelled volume"; }
cli ls labelled.sav --json | grep -q '"attr":8' || fail "ls shows no label entry"

# The volume takes files and stays sound.
head -c 5000 /dev/urandom >DATA.BIN
cli put fresh.sav DATA.BIN
cli check fresh.sav >check.txt || { cat check.txt; fail "check finds faults after put"; }
cli export --force fresh.sav fresh.img
mcopy -n -i fresh.img ::DATA.BIN back.bin
cmp DATA.BIN back.bin || fail "mtools reads another file than was put"

echo "== new refuses"
expect_fail 1 fresh.sav -- cli new fresh.sav
expect_fail 1 fresh.sav -- cli new -l "A*B" --force fresh.sav
expect_fail 1 bad.sav -- cli new -l "TWELVE CHARS" bad.sav
expect_fail 1 missing/new.sav -- cli new missing/new.sav
expect_fail 2 -- cli new
expect_fail 2 x.sav -- cli new x.sav extra
cli new --force -l AGAIN fresh.sav
[[ $(stat -c %s fresh.sav) == $((14 * 516)) ]] || fail "new --force did not replace the image"

echo "== import and export"
mkfs.fat -C -F 12 -f 2 -r 112 -s 2 -S 512 -R 1 -M 0xF9 -g 2/9 -n PEER peer.img 720 >/dev/null
head -c 3000 /dev/urandom >A.BIN
head -c 2048 /dev/zero >ZERO.BIN
mcopy -i peer.img A.BIN ZERO.BIN ::
mmd -i peer.img ::SUB
mcopy -i peer.img DATA.BIN ::SUB
cli import peer.img peer.sav
python3 - peer.img peer.sav <<'PY' || fail "import did not write the records it should"
import sys
flat, sav = (open(p, 'rb').read() for p in sys.argv[1:3])
order = [int.from_bytes(sav[k:k + 4], 'little') for k in range(0, len(sav), 516)]
assert order == sorted(set(order)), 'records not in sector order'
for k, s in enumerate(order):
    assert sav[516 * k + 4:516 * k + 516] == flat[512 * s:512 * s + 512], s
def entry(n):
    pair = int.from_bytes(flat[512 + n // 2 * 3:512 + n // 2 * 3 + 3], 'little')
    return pair >> 12 if n & 1 else pair & 0xFFF
# The system area (boot sector, both tables, root) always: a table sector
# absent from the image would count as unknown, not as free clusters.
want = {s for s in range(1440) if any(flat[512 * s:512 * s + 512])} | set(range(14))
for c in range(2, 715):
    if entry(c):
        want |= {14 + 2 * (c - 2), 15 + 2 * (c - 2)}
assert set(order) == want, sorted(set(order) ^ want)
PY
cli get peer.sav -o . ZERO.BIN 2>/dev/null || fail "a zero cluster of a file must have its records"
cmp <(head -c 2048 /dev/zero) ZERO.BIN || fail "ZERO.BIN came out wrong"
cli check peer.sav >check.txt || { cat check.txt; fail "check finds faults in the mtools volume"; }
cp peer.sav peer.before
cli export peer.sav back.img
cmp peer.img back.img || fail "export of import differs from the flat image"
cmp peer.sav peer.before || fail "export changed the image"
if [[ -n "${SAVCONV:-}" ]]; then
  cp "$ZOBREL_SOURCE_DIR/samples/sample.sav" sample.sav
  cli export sample.sav sample.img
  "$SAVCONV" to-flat sample.sav sample-ref.img
  cmp sample.img sample-ref.img || fail "export of the sample differs from savconv to-flat"
fi

echo "== import and export refuse"
# A 720 KB diskette with a sector too many (a 1.44 MB one is taken: tests/cli/geometries.sh).
{ cat peer.img; head -c 512 /dev/zero; } >big.img
mkfs.fat -C -F 12 -f 2 -r 112 -s 1 -S 512 -R 1 -M 0xF9 -g 2/9 onesector.img 720 >/dev/null
head -c 1000 peer.img >short.img
expect_fail 1 out.sav -- cli import big.img out.sav
grep -q 737280 err.txt || fail "the size refusal does not name the size"
expect_fail 1 out.sav -- cli import onesector.img out.sav
grep -q "sectors per cluster" err.txt || fail "the layout refusal does not name the field"
expect_fail 1 out.sav -- cli import short.img out.sav
expect_fail 1 out.sav -- cli import nothing.img out.sav
expect_fail 1 peer.sav -- cli import peer.img peer.sav
expect_fail 1 peer.img -- cli import peer.img peer.img
expect_fail 1 peer.sav -- cli export peer.sav peer.sav
expect_fail 1 back.img -- cli export peer.sav back.img
grep -q "back.img: already exists (--force replaces it)" err.txt || fail "export over a file says: $(cat err.txt)"
expect_fail 1 peer.sav -- cli import --force peer.img ./peer.sav/
expect_fail 2 -- cli import peer.img
expect_fail 2 -- cli export peer.sav
cli import --force short.img forced.sav
cli export forced.sav forced.img
cmp <(head -c 1000 forced.img) short.img || fail "import --force of a short file lost its bytes"
[[ $(stat -c %s forced.img) == 737280 ]] || fail "a short flat file is not filled up to 737280 bytes"
cli import --force peer.img peer.sav
cmp peer.sav peer.before || fail "import --force did not write the same image again"
# A bad image is refused and an existing flat file is kept.
cat peer.sav peer.sav >twice.sav
cp peer.img keep.img
expect_fail 1 keep.img -- cli export --force twice.sav keep.img
grep -q "not a sector-record image" err.txt || fail "export does not say why the image is bad"
# check names the bad records (every record of the second copy names its sector again).
rc=0
cli check twice.sav >check.txt || rc=$?
[[ $rc == 1 ]] || fail "check exits $rc on an image with bad records"
[[ $(grep -c 'names sector [0-9]* again (record [0-9]* names it first) \[bad-record\]$' check.txt) == $(( $(stat -c %s peer.sav) / 516 )) ]] ||
  { cat check.txt; fail "check does not name every second record"; }

echo "== check"
# Damage: B.TXT's chain runs into A.BIN's, a lost cluster, a forbidden name byte.
cp peer.img damaged.img
python3 - damaged.img <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
def fat_set(n, v):
    for base in (512, 2048):
        o = base + n * 3 // 2
        if n & 1:
            b[o] = (b[o] & 0x0F) | ((v & 0xF) << 4); b[o + 1] = v >> 4
        else:
            b[o] = v & 0xFF; b[o + 1] = (b[o + 1] & 0xF0) | (v >> 8)
fat_set(300, 0xFFF)
root = 7 * 512
for slot in range(16):
    o = root + 32 * slot
    if b[o:o + 11] == b'ZERO    BIN':
        b[o + 1] = ord('?')
open(sys.argv[1], 'wb').write(b)
PY
cli import damaged.img damaged.sav
cp damaged.sav damaged.before
rc=0
cli check damaged.sav >check.txt || rc=$?
[[ $rc == 1 ]] || fail "check exits $rc on a damaged volume"
cmp damaged.sav damaged.before || fail "check changed the image"
grep -q '^/Z?RO.BIN: cluster [0-9]*: .*\[bad-name\]$' check.txt || { cat check.txt; fail "no bad-name line"; }
grep -q '^volume: cluster 300: .*\[lost-clusters\]$' check.txt || { cat check.txt; fail "no lost-cluster line"; }
[[ "$(tail -n 1 check.txt)" == "damaged.sav: 2 problems found" ]] || fail "summary: $(tail -n 1 check.txt)"
rc=0
cli check --json damaged.sav >check.json || rc=$?
[[ $rc == 1 ]] || fail "check --json exits $rc on a damaged volume"
python3 - check.json <<'PY' || fail "check --json is not what it should be"
import json, sys
r = json.load(open(sys.argv[1]))
kinds = sorted((f['kind'], f['path'], f['cluster']) for f in r['findings'])
assert [k[0] for k in kinds] == ['bad-name', 'lost-clusters'], kinds
assert kinds[1][1:] == ('', 300), kinds
assert r['problems'] == 2 and r['files'] == 3 and r['directories'] == 1, r
PY
# fsck.fat agrees that there is something to find.
cli export damaged.sav damaged-back.img
if fsck.fat -n damaged-back.img >fsck.txt 2>&1; then fail "fsck.fat finds nothing in the damaged volume"; fi
cli check --json fresh.sav | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["problems"] == 0 and r["findings"] == [], r'

echo "== check --repair"
expect_fail 2 damaged.sav -- cli check damaged.sav --salvage
expect_fail 2 damaged.sav -- cli check damaged.sav --no-backup
cp damaged.sav repaired.sav
rc=0
cli check repaired.sav --repair >repair.txt || rc=$?
[[ $rc == 1 ]] || { cat repair.txt; fail "check --repair exits $rc after repairs"; }
cmp repaired.sav.bak damaged.sav || fail "the backup is not the image as it was"
grep -q '^/Z?RO.BIN: cluster [0-9]*: .*; renamed to Z_RO.BIN \[bad-name\]$' repair.txt || { cat repair.txt; fail "no rename line"; }
grep -q '^volume: cluster 300: .*; 1 cluster freed \[lost-clusters\]$' repair.txt || { cat repair.txt; fail "no freed line"; }
[[ "$(tail -n 1 repair.txt)" == "repaired.sav: 2 repairs made, the volume is now clean" ]] || fail "summary: $(tail -n 1 repair.txt)"
cli check repaired.sav >check.txt || { cat check.txt; fail "check finds faults after the repair"; }
cli get repaired.sav Z_RO.BIN -o . || fail "the renamed file does not read back"
# Nothing more to repair: exit 0, nothing written, no second backup needed.
rm repaired.sav.bak
cp repaired.sav repaired.before
cli check repaired.sav --repair >repair.txt || fail "check --repair on a clean volume: $(cat repair.txt)"
[[ "$(tail -n 1 repair.txt)" == "repaired.sav: no problems, nothing repaired" ]] || fail "summary: $(tail -n 1 repair.txt)"
cmp repaired.sav repaired.before || fail "a repair of a clean volume changed it"
[[ ! -e repaired.sav.bak ]] || fail "a repair of a clean volume made a backup"
# An existing backup is never overwritten: nothing is repaired.
cp damaged.sav again.sav
echo keep >again.sav.bak
rc=0
cli check again.sav --repair >/dev/null 2>err.txt || rc=$?
[[ $rc == 3 ]] || fail "check --repair exits $rc with a backup in the way"
grep -q 'again.sav.bak: already exists' err.txt || fail "no line about the backup: $(cat err.txt)"
cmp again.sav damaged.sav || fail "the image changed although the backup was in the way"
[[ "$(cat again.sav.bak)" == keep ]] || fail "the backup in the way was overwritten"
# --no-backup; --salvage keeps the lost cluster as FILE0000.CHK; --json.
cli check again.sav --repair --salvage --no-backup --json >repair.json && fail "check --repair exits 0 after repairs"
python3 - repair.json <<'PY' || fail "check --repair --json is not what it should be"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["repaired"] == 2 and r["left"] == 0, r
assert sorted(x["repair"] for x in r["repairs"]) == ["kept as /FILE0000.CHK", "renamed to Z_RO.BIN"], r
PY
cli ls again.sav | grep -q 'FILE0000.CHK' || fail "no FILE0000.CHK after --salvage"
cli check again.sav >/dev/null || fail "check finds faults after --salvage"
# A boot sector that does not describe the layout cannot be repaired: exit 3.
python3 - damaged.img boot.img <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
b[13] = 4
open(sys.argv[2], 'wb').write(b)
PY
cli import --force boot.img boot.sav
rc=0
cli check boot.sav --repair --no-backup >repair.txt || rc=$?
[[ $rc == 3 ]] || { cat repair.txt; fail "check --repair exits $rc on a boot sector it cannot repair"; }
grep -q 'sectors per cluster.*; not repaired \[boot-sector\]$' repair.txt || { cat repair.txt; fail "no line for the boot sector"; }
echo "== salvage of bad records"
# A record naming sector 99999 after the boot sector, a second record of the
# root's first sector (other bytes), a last record cut short.
cli new bad.sav -l SALVAGE
printf 'hello\n' >hello.txt
cli put bad.sav hello.txt
cp bad.sav good.sav
python3 - bad.sav <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
records = [b[i:i + 516] for i in range(0, len(b), 516)]
out = records[0] + struct.pack('<I', 99999) + b'\x5a' * 512 + b''.join(records[1:])
out += struct.pack('<I', 7) + b'\xa5' * 512 + struct.pack('<I', 1439) + b'\x77' * 100
open(sys.argv[1], 'wb').write(out)
PY
records=$(( $(stat -c %s good.sav) / 516 ))
for command in "ls bad.sav" "info bad.sav" "cat bad.sav HELLO.TXT" "get bad.sav -o . HELLO.TXT" "put bad.sav hello.txt" \
               "export bad.sav bad.img"; do
  expect_fail 1 bad.sav -- cli $command
  [[ "$(cat err.txt)" == "zobrel-cli: bad.sav: not a sector-record image (record 1 names sector 99999): run zobrel-cli check --repair" ]] ||
    fail "$command: $(cat err.txt)"
done
rc=0
cli check bad.sav >check.txt || rc=$?
[[ $rc == 1 ]] || fail "check exits $rc on bad records"
grep -qx 'volume: record 1 at byte offset 516 names sector 99999, outside 0-1439 \[bad-record\]' check.txt || { cat check.txt; fail "no line for sector 99999"; }
grep -qx "volume: record $(( records + 1 )) at byte offset $(( (records + 1) * 516 )) names sector 7 again (record [0-9]* names it first) \\[bad-record\\]" check.txt ||
  { cat check.txt; fail "no line for the second record of sector 7"; }
grep -qx "volume: cluster 714: record $(( records + 2 )) at byte offset $(( (records + 2) * 516 )), of sector 1439, is cut short at the end of the image \\[short-record\\]" check.txt ||
  { cat check.txt; fail "no line for the short record"; }
cp bad.sav bad.before
rc=0
cli check bad.sav --repair >repair.txt || rc=$?
[[ $rc == 1 ]] || { cat repair.txt; fail "check --repair exits $rc on bad records"; }
cmp bad.sav.bak bad.before || fail "the backup is not the image as it was"
grep -q 'names sector 7 again (record [0-9]* names it first); left out; the sector.s first record, record [0-9]*, kept \[bad-record\]$' repair.txt ||
  { cat repair.txt; fail "the repair does not say which record of sector 7 it kept"; }
[[ ! -e bad.sav.zobrel-repair ]] || fail "the new file is left beside the image"
# The good records in their order, the short one made whole.
python3 - bad.sav good.sav <<'PY' || fail "the repaired image is not the good records"
import sys
got, good = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
assert got == good + (1439).to_bytes(4, 'little') + b'\x77' * 100 + bytes(412), (len(got), len(good))
PY
cli check bad.sav >check.txt || { cat check.txt; fail "check finds faults after the salvage"; }
[[ "$(cli cat bad.sav HELLO.TXT)" == hello ]] || fail "the file does not read back after the salvage"
[[ "$(cli label bad.sav)" == SALVAGE ]] || fail "the label is not the first record's"

echo "image tools ok"
