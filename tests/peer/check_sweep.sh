#!/bin/bash
# check against fsck.fat on seeded random damages of an mtools-made volume
# (check_sweep.py), after the damages kept from earlier failures.
#   check_sweep.sh [COUNT] [SEED] [--repair] [--size 1440|1232]
# COUNT defaults to 300; SEED to a fresh one, printed so that a failure can
# be replayed with the same SEED. --repair also repairs each damage and
# judges the result against fsck.fat -a. --size makes the volume a 1.44 MB
# diskette or a PC-98 2HD one (1,024-byte sectors) instead of a 720 KB one;
# the kept damages are the 720 KB volume's and are then not replayed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mtype
numbers=() flags=() size=""
while (( $# > 0 )); do
  if [[ "$1" == --size ]]; then size="$2"; shift 2; continue; fi
  if [[ "$1" == --* ]]; then flags+=("$1"); else numbers+=("$1"); fi
  shift
done
count="${numbers[0]:-300}"
seed="${numbers[1]:-$(( $(date +%s) % 1000000 * 1000 ))}"
set -- "${flags[@]}"
case "$size" in
  "") make_peer_image ;;
  1440) make_peer_image -F 12 1440 ;;
  1232) make_peer_image -F 12 -S 1024 -s 1 -f 2 -r 192 -M 0xFE -g 2/8 1232 ;;
  *) fail "--size takes 1440 or 1232" ;;
esac
echo "seed $seed (check_sweep.sh $count $seed $*${size:+ --size $size} replays this run)"
if [[ -z "$size" ]]; then
  python3 "$here/check_sweep.py" "$work/peer.img" "$work" --fixtures "$here/check_fixtures.txt" "$@"
fi
python3 "$here/check_sweep.py" "$work/peer.img" "$work" "$count" "$seed" --keep "$work/failed" "$@" || {
  echo "the failing damages, one recipe each (add them to check_fixtures.txt):"
  cat "$work"/failed/*.txt 2>/dev/null
  fail "check and fsck.fat disagree"
}
