#!/bin/bash
# The line of every refusal worded from a reason the core hands back: a boot
# sector of another layout or none, a whole-file operation that stops, a
# file that is no sector-record image, a label FAT cannot hold. Each case:
# the exit code and standard error byte for byte.
set -euo pipefail
export LC_ALL=C TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
command -v python3 >/dev/null || fail "python3 is not installed (scripts/install-deps installs it)"
cli() { "$ZOBREL_CLI" "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
here="$(pwd -P)"

failures=0
# expect CODE LINE COMMAND...: the command exits with CODE and standard error is LINE.
expect() {
  local code="$1" line="$2" rc=0
  shift 2
  cli "$@" >out.txt 2>err.txt || rc=$?
  if [[ $rc != "$code" || "$(cat err.txt)" != "$line" ]]; then
    echo "FAIL: zobrel-cli $* exited $rc (wanted $code) saying: $(cat err.txt)" >&2
    echo "      wanted: $line" >&2
    failures=$((failures + 1))
  fi
}

cli new good.sav -l WORK
cli export good.sav good.flat
python3 - <<'PY'
import random, struct
flat = open('good.flat', 'rb').read()
sav = open('good.sav', 'rb').read()
def variant(name, change):
    b = bytearray(flat)
    change(b)
    open(name, 'wb').write(b)
variant('root224.flat', lambda b: struct.pack_into('<H', b, 17, 224))
variant('media.flat', lambda b: b.__setitem__(21, 0xF0))
variant('big16.flat', lambda b: struct.pack_into('<H', b, 19, 2880))
variant('big32.flat', lambda b: (struct.pack_into('<H', b, 19, 0), struct.pack_into('<I', b, 32, 5000)))
variant('spc.flat', lambda b: b.__setitem__(13, 1))
variant('bps.flat', lambda b: struct.pack_into('<H', b, 11, 1024))
variant('reserved.flat', lambda b: struct.pack_into('<H', b, 14, 4))
variant('tables.flat', lambda b: b.__setitem__(16, 1))
variant('spt.flat', lambda b: struct.pack_into('<H', b, 22, 9))
hd = bytearray(flat) + bytearray(737280)
struct.pack_into('<H', hd, 17, 224)
struct.pack_into('<H', hd, 19, 2880)
open('hd.img', 'wb').write(hd)
open('text.sav', 'wb').write(b'Dear diary,\nToday the disk image was a letter.\n')
r = random.Random(5)
open('random.sav', 'wb').write(bytes(r.randrange(256) for _ in range(5000)))
open('empty.sav', 'wb').write(b'')
open('odd.img', 'wb').write(b'\0' * 1000)
open('huge.bin', 'wb').write(b'\0' * (1440 * 516 * 8 + 4096))
open('bad.sav', 'wb').write(sav[:516] + struct.pack('<I', 99999) + b'\0' * 512 + sav[516:])
open('noboot.sav', 'wb').write(sav[516:])
z = bytearray(sav)
z[4:516] = b'\0' * 512
open('zeroboot.sav', 'wb').write(z)
PY

# Each field of the parameter block, refused by import as no standard
# diskette; a block that still places tables, root and clusters with sense is
# then read and changed by it, one that does not is refused by a reading and
# a changing command alike, naming the field that makes no sense.
echo "a small file" > small.txt
while IFS='|' read -r name words opens; do
  expect 1 "zobrel-cli: $name.flat: the boot sector gives $words (--force imports it anyway)" import "$name.flat" "$name.sav"
  cli import --force "$name.flat" "$name.sav"
  if [[ "$opens" == opens ]]; then
    expect 0 "" ls "$name.sav"
    cli put "$name.sav" small.txt || fail "put into $name.sav (a geometry of sense) failed"
    [[ "$(cli cat "$name.sav" SMALL.TXT)" == "$(cat small.txt)" ]] || fail "$name.sav: SMALL.TXT does not read back"
  else
    expect 1 "zobrel-cli: $name.sav: the boot sector gives $opens (see zobrel-cli check)" ls "$name.sav"
    expect 1 "zobrel-cli: $name.sav: the boot sector gives $opens (see zobrel-cli check)" put "$name.sav" good.flat
  fi
done <<'TABLE'
bps|1024 bytes per sector, not 512|112 root entries (whole sectors of them)
spc|1 sectors per cluster, not 2|3 sectors per table, which do not hold its clusters
reserved|4 reserved sectors, not 1|opens
tables|1 allocation tables, not 2|1 allocation tables (2 are read)
root224|224 root entries, not 112|opens
media|240 media byte, not 249|opens
spt|9 sectors per table, not 3|opens
big16|2880 sectors, not 1440|3 sectors per table, which do not hold its clusters
big32|5000 sectors, not 1440|3 sectors per table, which do not hold its clusters
TABLE

noboot="the image has no boot sector; nothing written (zobrel-cli check --repair writes one, zobrel-cli new makes a fresh image)"
expect 1 "zobrel-cli: noboot.sav: $noboot" put noboot.sav good.flat
expect 1 "zobrel-cli: zeroboot.sav: $noboot" label zeroboot.sav NEW

# Files that are no sector-record image, as commands that open one and check say it.
stray="records name no sector of a diskette (text, or another format?); a flat diskette image becomes one with \`zobrel-cli import FLAT IMAGE\`"
flat720="a flat 737,280-byte diskette image, not a sector-record image: make one of it with \`zobrel-cli import FLAT IMAGE\`"
flathd="a flat diskette image of 1474560 bytes, not a sector-record image: \`zobrel-cli import FLAT IMAGE\` makes one"
expect 1 "zobrel-cli: text.sav: not a sector-record image: 1 of its 1 $stray" ls text.sav
expect 1 "zobrel-cli: random.sav: not a sector-record image: 10 of its 10 $stray" check random.sav
# A flat diskette is read in place by the commands that work on a volume.
expect 0 "" info good.flat
expect 1 "zobrel-cli: good.flat: $flat720" check good.flat
expect 3 "zobrel-cli: good.flat: $flat720; nothing repaired" check good.flat --repair
expect 1 "zobrel-cli: hd.img: the boot sector gives 3 sectors per table, which do not hold its clusters (see zobrel-cli check)" ls hd.img
expect 3 "zobrel-cli: hd.img: $flathd; nothing repaired" check hd.img --repair
expect 1 "zobrel-cli: empty.sav: an empty file, no volume yet: \`zobrel-cli new IMAGE --force\` formats one, \`zobrel-cli import --force FLAT IMAGE\` takes a flat diskette image" check empty.sav
expect 1 "zobrel-cli: empty.sav: an empty file, no volume yet; nothing written (zobrel-cli new IMAGE --force formats one)" put empty.sav good.flat
expect 1 "zobrel-cli: huge.bin: not a sector-record image (far larger than any)" check huge.bin
expect 3 "zobrel-cli: huge.bin: not a sector-record image (far larger than any)" check huge.bin --repair
expect 1 "zobrel-cli: huge.bin: not a sector-record image (far larger than any)" export huge.bin huge.flat
expect 1 "zobrel-cli: bad.sav: not a sector-record image (record 1 names sector 99999): run zobrel-cli check --repair" export bad.sav bad.flat
expect 1 "zobrel-cli: missing.sav: no such file" export missing.sav m.flat
expect 1 "zobrel-cli: missing.sav: no such file" check missing.sav

# new, export and import: the file each line names and what gets past it.
expect 1 "zobrel-cli: good.sav: already exists (--force replaces it)" new good.sav
expect 1 "zobrel-cli: good.flat: already exists (--force replaces it)" export good.sav good.flat
expect 1 "zobrel-cli: good.sav: already exists (--force replaces it)" import good.flat good.sav
expect 1 "zobrel-cli: good.sav: is the image itself" export good.sav good.sav --force
expect 1 "zobrel-cli: good.flat: is the flat image itself" import good.flat good.flat --force
expect 1 "zobrel-cli: missing.flat: no such file" import missing.flat m.sav
expect 1 "zobrel-cli: odd.img: is 1000 bytes, not the 737280 of a 720 KB diskette (--force imports it anyway)" import odd.img odd.sav
expect 1 "zobrel-cli: nowhere/x.sav: cannot create the file" new nowhere/x.sav
expect 1 "zobrel-cli: nowhere/x.flat: cannot create the file" export good.sav nowhere/x.flat
expect 1 "zobrel-cli: nowhere/x.sav: cannot create the file" import good.flat nowhere/x.sav
mkdir -p folder.sav/inside folder.flat/inside
expect 1 "zobrel-cli: folder.sav: cannot replace the file" new folder.sav --force
expect 1 "zobrel-cli: folder.flat: cannot replace the file" export good.sav folder.flat --force

# The repair's backup and its new file, when they cannot be made.
cp bad.sav bad1.sav
touch bad1.sav.bak
expect 3 "zobrel-cli: bad1.sav.bak: already exists; nothing repaired (move it away, or --no-backup)" check bad1.sav --repair
cp bad.sav bad2.sav
mkdir bad2.sav.bak.zobrel-part
expect 3 "zobrel-cli: bad2.sav.bak: cannot create the file; nothing repaired" check bad2.sav --repair
cp bad.sav bad3.sav
mkdir bad3.sav.zobrel-repair
expect 3 "zobrel-cli: bad3.sav: cannot create $here/bad3.sav.zobrel-repair; nothing repaired" check bad3.sav --repair --no-backup

# Labels, for new -l (where an empty one is none) and label alike.
while IFS='|' read -r text words; do
  if [[ -n "$text" ]]; then expect 1 "zobrel-cli: $text: $words" new fresh.sav -l "$text"; fi
  expect 1 "zobrel-cli: $text: $words" label good.sav "$text"
done <<'TABLE'
|the label is empty
 DISK|the label begins with a space
ABCDEFGHIJKL|the label is longer than 11 bytes
A*B|the label holds a character FAT does not allow in labels
WHY?|the label holds a character FAT does not allow in labels
A/B|the label holds a character FAT does not allow in labels
TABLE
[[ ! -e fresh.sav ]] || fail "new with a refused label made the image"

[[ $failures == 0 ]] || fail "$failures lines differ"
echo "refusals: all lines as wanted"
