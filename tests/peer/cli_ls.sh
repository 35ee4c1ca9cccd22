#!/bin/bash
# zobrel-cli ls against mtools: on an image that mkfs.fat made and mtools
# filled, and on the committed sample, every listing must agree with the
# slots on disk and with what mdir and mshowfat report.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"

check_listing() {  # FLAT SAV DIRECTORY [STAMPS]
  local args=(ls "$2" --json) out="$work/listing.json"
  [[ "$3" == / ]] || args=(ls "$2" -d "$3" --json)
  "$ZOBREL_CLI" "${args[@]}" > "$out" 2>"$work/cli.err" || { cat "$work/cli.err"; fail "zobrel-cli ${args[*]} failed"; }
  python3 "$here/compare_listing.py" "$1" "$3" "$out" ${4:+"$4"} || fail "listing of $3 in $(basename "$2") disagrees"
}

make_peer_image
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"
check_listing "$work/peer.img" "$work/peer.sav" / "$work/stamps.txt"
check_listing "$work/peer.img" "$work/peer.sav" SUBDIR "$work/stamps.txt"

cp "$ZOBREL_SOURCE_DIR/samples/sample.sav" "$work/sample.sav"
"$SAVCONV" to-flat "$work/sample.sav" "$work/sample.img"
for dir in / SUBDIR SUBDIR/NESTED; do
  check_listing "$work/sample.img" "$work/sample.sav" "$dir"
done
cmp -s "$ZOBREL_SOURCE_DIR/samples/sample.sav" "$work/sample.sav" || fail "listing changed the image"
echo "listings agree"
