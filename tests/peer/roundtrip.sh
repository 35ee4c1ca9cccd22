#!/bin/bash
# An image made by mkfs.fat and mtools through savconv to-sav and back: the
# records hold what the system needs, and the flat image returns unchanged.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

make_peer_image
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"

# Records in sector order, one per sector: 0-13, every non-zero sector and
# both sectors of every cluster the first table marks in use.
python3 - "$work/peer.img" "$work/peer.sav" <<'PY' || fail "the record image is not what to-sav should write"
import sys
flat, sav = (open(p, 'rb').read() for p in sys.argv[1:3])
assert len(sav) % 516 == 0, len(sav)
order = [int.from_bytes(sav[k:k + 4], 'little') for k in range(0, len(sav), 516)]
assert order == sorted(set(order)), 'records out of order or repeated'
for k, s in enumerate(order):
    assert sav[516 * k + 4:516 * k + 516] == flat[512 * s:512 * s + 512], 'data of sector %d' % s
table = flat[512:2048]
def entry(n):
    pair = int.from_bytes(table[n // 2 * 3:n // 2 * 3 + 3], 'little')
    return pair >> 12 if n & 1 else pair & 0xFFF
want = set(range(14))
want |= {s for s in range(1440) if any(flat[512 * s:512 * s + 512])}
for c in range(2, 715):
    if entry(c):
        want |= {14 + 2 * (c - 2), 15 + 2 * (c - 2)}
assert set(order) == want, sorted(set(order) ^ want)
zero_but_used = [s for s in order if s >= 14 and not any(flat[512 * s:512 * s + 512])]
assert zero_but_used, 'the image should hold zero sectors of used clusters (HOLES.BIN)'
print('%d records, %d of them zero sectors of used clusters' % (len(order), len(zero_but_used)))
PY

"$SAVCONV" to-flat "$work/peer.sav" "$work/back.img"
cmp "$work/peer.img" "$work/back.img" || fail "to-flat of to-sav differs from the mtools image"
fsck.fat -n "$work/back.img" >"$work/fsck-back.txt" 2>&1 || { cat "$work/fsck-back.txt"; fail "fsck.fat finds faults after the round trip"; }

# Records in any order, with absent sectors: reversing the records changes
# nothing, and dropping one leaves its sector zero.
python3 - "$work/peer.sav" "$work/reversed.sav" "$work/holed.sav" <<'PY'
import sys
sav = open(sys.argv[1], 'rb').read()
records = [sav[k:k + 516] for k in range(0, len(sav), 516)]
open(sys.argv[2], 'wb').write(b''.join(reversed(records)))
open(sys.argv[3], 'wb').write(b''.join(r for r in records if int.from_bytes(r[:4], 'little') != 14))
PY
"$SAVCONV" to-flat "$work/reversed.sav" "$work/reversed.img"
cmp "$work/peer.img" "$work/reversed.img" || fail "records in reverse order give another image"
"$SAVCONV" to-flat "$work/holed.sav" "$work/holed.img"
{ cmp -l "$work/peer.img" "$work/holed.img" || true; } |
  awk '$3 != 0 || $1 <= 14*512 || $1 > 15*512 { bad = 1 } END { exit bad || NR == 0 }' \
  || fail "an absent sector must read as zeros and nothing else may change"

# Files that break the format are refused.
head -c 1000 "$work/peer.sav" > "$work/torn.sav"
cat "$work/peer.sav" "$work/peer.sav" > "$work/twice.sav"
head -c 1000 "$work/peer.img" > "$work/short.img"
for bad in "to-flat $work/torn.sav" "to-flat $work/twice.sav" "to-sav $work/short.img" "to-flat $work/missing.sav"; do
  if "$SAVCONV" $bad "$work/out" 2>/dev/null; then fail "savconv accepted: $bad"; fi
done
echo "round trip ok"
