#!/bin/bash
# Every standard diskette through new, import, export and check, with the
# peers as judges: a new image's flat copy holds the parameter block mformat
# or mkfs.fat writes for that size, passes fsck.fat and reads in mtools; a
# peer-made volume holding files imports, checks clean and exports byte for
# byte as it was.
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
for tool in mkfs.fat mformat fsck.fat mcopy mmd mdir minfo python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
cli() { "$ZOBREL_CLI" "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# -f's word | how a peer formats the same diskette as peer.img. mformat knows
# the PC diskettes (DMF as its track layout); mkfs.fat the PC-98 ones.
peers=(
  "160|mformat -C -i peer.img -f 160 ::"
  "180|mformat -C -i peer.img -f 180 ::"
  "320|mformat -C -i peer.img -f 320 ::"
  "360|mformat -C -i peer.img -f 360 ::"
  "pc98-2dd|mkfs.fat -C -F 12 -s 2 -f 2 -r 112 -M 0xFB -g 2/8 peer.img 640"
  "720|mformat -C -i peer.img -f 720 ::"
  "1.2m|mformat -C -i peer.img -f 1200 ::"
  "1232|mkfs.fat -C -F 12 -S 1024 -s 1 -f 2 -r 192 -M 0xFE -g 2/8 peer.img 1232"
  "1440|mformat -C -i peer.img -f 1440 ::"
  "DMF|mformat -C -i peer.img -t 80 -h 2 -s 21 -m 0xf0 -c 4 -r 1 ::"
  "2880|mformat -C -i peer.img -f 2880 ::"
)

# The parameter block's fields, bytes per sector to heads, as one line.
block() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
print(*struct.unpack_from('<HBHBHHBHHH', b, 11))
PY
}

head -c 5000 /dev/urandom >five.bin
head -c 1500 /dev/urandom >"Long file name.txt"
: >empty.dat

for line in "${peers[@]}"; do
  word="${line%%|*}"
  make="${line#*|}"
  echo "== $word"
  rm -f peer.img peer.sav new.sav new.img back.img
  $make >/dev/null

  # new: the peer's parameter block, a volume fsck.fat and mtools read.
  cli new -f "$word" -l GEOMETRY new.sav
  cli export new.sav new.img
  [[ $(stat -c %s new.img) == $(stat -c %s peer.img) ]] ||
    fail "$word: export of new is $(stat -c %s new.img) bytes, the peer's diskette $(stat -c %s peer.img)"
  [[ "$(block new.img)" == "$(block peer.img)" ]] ||
    fail "$word: new writes the parameter block $(block new.img), the peer $(block peer.img)"
  fsck.fat -n new.img >fsck.txt 2>&1 || { cat fsck.txt; fail "$word: fsck.fat finds faults in a new volume"; }
  minfo -i new.img :: >/dev/null || fail "$word: minfo cannot read a new volume"
  mdir -i new.img :: | grep -q "Volume in drive : is GEOMETRY" || fail "$word: mdir does not show the label"
  cli check new.sav >check.txt || { cat check.txt; fail "$word: check finds faults in a new volume"; }
  # The clusters check counts are fsck.fat's.
  clusters=$(sed -n 's|.*files, [0-9]*/\([0-9]*\) clusters$|\1|p' fsck.txt)
  grep -q "of $clusters clusters in use" check.txt || { cat fsck.txt check.txt; fail "$word: check counts other clusters"; }

  # import of the peer's volume holding files and a folder; export gives it back.
  mcopy -i peer.img five.bin "Long file name.txt" empty.dat ::
  mmd -i peer.img ::FOLDER
  mcopy -i peer.img five.bin ::FOLDER/COPY.BIN
  cli import peer.img peer.sav
  cli check peer.sav >check.txt || { cat check.txt; fail "$word: check finds faults in the imported volume"; }
  grep -q "no problems; 4 files, 1 directories" check.txt || { cat check.txt; fail "$word: check does not count the files"; }
  cli export peer.sav back.img
  cmp peer.img back.img || fail "$word: export of the import differs from the peer's volume"
  # And mtools writes into what new made, which imports and checks clean.
  mcopy -i new.img five.bin ::
  cli import --force new.img new.sav
  cli check new.sav >/dev/null || fail "$word: check finds faults once mtools wrote into a new volume"
done

echo "== refusals"
rc=0
cli new -f 1000 x.sav 2>err.txt || rc=$?
[[ $rc == 2 && ! -e x.sav ]] || fail "new -f 1000 exits $rc"
grep -q "no standard diskette" err.txt || fail "new -f 1000 says: $(cat err.txt)"
# A flat file of no standard size is refused, with --force cut or padded to its boot sector's size.
mformat -C -i hd.img -f 1440 ::
head -c $((1474560 - 512)) hd.img >cut.img
rc=0
cli import cut.img cut.sav 2>err.txt || rc=$?
[[ $rc == 1 && ! -e cut.sav ]] || fail "import of a cut 1.44 MB diskette exits $rc"
grep -q "is 1474048 bytes, not the 1474560 of a 1.44 MB diskette" err.txt || fail "import of a cut file says: $(cat err.txt)"
cli import --force cut.img cut.sav
cli export cut.sav cut-back.img
cmp hd.img cut-back.img || fail "import --force of a cut diskette does not pad it to its size"
# A 1.44 MB diskette whose parameter block says 112 root entries is of no
# standard diskette: import names the field against the 1.44 MB one, and
# check of its forced import reads the 1.44 MB diskette and names it too.
python3 - hd.img root.img <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
struct.pack_into('<H', b, 17, 112)
open(sys.argv[2], 'wb').write(b)
PY
rc=0
cli import root.img root.sav 2>err.txt || rc=$?
[[ $rc == 1 && ! -e root.sav ]] || fail "import of a block of no standard diskette exits $rc"
grep -q "root.img: the boot sector gives 112 root entries, not 224 (--force imports it anyway)" err.txt ||
  fail "import of a block of no standard diskette says: $(cat err.txt)"
cli import --force root.img root.sav
rc=0
cli check root.sav >check.txt || rc=$?
[[ $rc == 1 ]] || fail "check of a block of no standard diskette exits $rc"
grep -qx "volume: the boot sector gives 112 root entries, not 224 \[boot-sector\]" check.txt || { cat check.txt; fail "check does not name the root entries"; }
[[ $(wc -l <check.txt) == 2 ]] || { cat check.txt; fail "check reads the volume otherwise than as a 1.44 MB diskette"; }
echo "geometries ok"
