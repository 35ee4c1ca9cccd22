#!/bin/bash
# An image the user may not write: the reading commands work on it, the
# changing ones fail with one line and leave it untouched.
set -euo pipefail
export LC_ALL=C TZ=UTC

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
[[ -f "${ZOBREL_SOURCE_DIR:-}/samples/sample.sav" ]] || fail "ZOBREL_SOURCE_DIR does not hold samples/sample.sav"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$ZOBREL_CLI" "$work/zobrel-cli"
cp "$ZOBREL_SOURCE_DIR/samples/sample.sav" "$work/ro.sav"
chmod 444 "$work/ro.sav"
echo "new data" >"$work/host.txt"
mkdir "$work/out"
chmod 777 "$work/out"
cd "$work"

# Root may write any file whatever its mode: run as an ordinary user then.
as_user=()
if [[ $(id -u) == 0 ]]; then
  command -v setpriv >/dev/null || fail "setpriv is not installed"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
cli() { "${as_user[@]}" ./zobrel-cli "$@"; }
before=$(sha1sum ro.sav)

for command in "ls ro.sav" "ls ro.sav -d SUBDIR --json" "info ro.sav" "get ro.sav -o out" "export ro.sav out/flat.img" \
  "check ro.sav" "cat ro.sav README.TXT" "label ro.sav" "attrib ro.sav README.TXT" "get ro.sav -r -o out SUBDIR"; do
  # shellcheck disable=SC2086
  cli $command >/dev/null 2>err.txt || fail "zobrel-cli $command failed on a read-only image: $(cat err.txt)"
done
[[ -s out/flat.img ]] || fail "export wrote nothing"
ls out | grep -q . || fail "get took nothing out"

for command in "put ro.sav host.txt" "rm ro.sav README.TXT" "rmlfn ro.sav" "mkdir ro.sav NEW" "rmdir ro.sav SUBDIR" \
  "mv ro.sav README.TXT OTHER.TXT" "attrib ro.sav +r README.TXT" "label ro.sav NEW" "rm ro.sav -r SUBDIR"; do
  rc=0
  # shellcheck disable=SC2086
  cli $command >out.txt 2>err.txt || rc=$?
  [[ $rc == 1 ]] || fail "zobrel-cli $command exited $rc on a read-only image"
  [[ "$(cat err.txt)" == "zobrel-cli: ro.sav: the image is read-only" ]] ||
    fail "zobrel-cli $command said: $(cat err.txt)"
  [[ ! -s out.txt ]] || fail "zobrel-cli $command printed on standard output"
done
rc=0
cli check ro.sav --repair >out.txt 2>err.txt || rc=$?
[[ $rc == 3 ]] || fail "check --repair exited $rc on a read-only image"
[[ "$(cat err.txt)" == "zobrel-cli: ro.sav: the image is read-only" ]] || fail "check --repair said: $(cat err.txt)"
[[ ! -e ro.sav.bak ]] || fail "check --repair made a backup of a read-only image"
[[ "$(sha1sum ro.sav)" == "$before" ]] || fail "the read-only image changed"
echo "read-only image: reading commands work, changing ones refused"
