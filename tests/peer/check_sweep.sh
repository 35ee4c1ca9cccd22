#!/bin/bash
# check against fsck.fat on seeded random damages of an mtools-made volume
# (check_sweep.py), after the damages kept from earlier failures.
#   check_sweep.sh [COUNT] [SEED] [--repair]
# COUNT defaults to 300; SEED to a fresh one, printed so that a failure can
# be replayed with the same SEED. --repair also repairs each damage and
# judges the result against fsck.fat -a.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
need mtype
numbers=() flags=()
for a in "$@"; do
  if [[ "$a" == --* ]]; then flags+=("$a"); else numbers+=("$a"); fi
done
count="${numbers[0]:-300}"
seed="${numbers[1]:-$(( $(date +%s) % 1000000 * 1000 ))}"
set -- "${flags[@]}"
make_peer_image
echo "seed $seed (check_sweep.sh $count $seed $* replays this run)"
python3 "$here/check_sweep.py" "$work/peer.img" "$work" --fixtures "$here/check_fixtures.txt" "$@"
python3 "$here/check_sweep.py" "$work/peer.img" "$work" "$count" "$seed" --keep "$work/failed" "$@" || {
  echo "the failing damages, one recipe each (add them to check_fixtures.txt):"
  cat "$work"/failed/*.txt 2>/dev/null
  fail "check and fsck.fat disagree"
}
