# Shared by the tests that mount an image in the foreground: the checks that
# skip them (77) where FUSE cannot mount, the mount folder, mounting and
# unmounting, and the judgement of an image after a case.
source "$(dirname "${BASH_SOURCE[0]}")/../peer/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
"$ZOBREL_CLI" --help | grep -q '^  mount ' || { echo "zobrel-cli is built without mount"; exit 77; }
[[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null || { echo "no FUSE here"; exit 77; }
need mountpoint

export LC_ALL=C.UTF-8
mnt="$work/mnt"
mkdir "$mnt"
pid=""
unmount() {
  [[ -n "$pid" ]] || return 0
  for _ in 1 2 3 4 5; do fusermount3 -u "$mnt" 2>/dev/null && break; sleep 0.2; done
  wait "$pid" 2>/dev/null || true
  pid=""
}
trap 'unmount; rm -rf "$work"' EXIT
# mount_image IMAGE [OPTIONS]: a fresh mount in the foreground.
mount_image() {
  local img="$1"
  shift
  "$ZOBREL_CLI" mount "$img" "$mnt" "$@" -f &
  pid=$!
  for _ in $(seq 50); do mountpoint -q "$mnt" && return 0; sleep 0.1; done
  fail "the mount of $img $* did not come up"
}
# sound IMAGE WHAT: fsck.fat and check find nothing in the image after WHAT.
sound() {
  "$ZOBREL_CLI" export --force "$1" "$work/flat.img" >/dev/null || fail "export after $2"
  fsck.fat -n "$work/flat.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults after $2"; }
  if grep -qi 'lost\|cross\|orphan\|free cluster summary wrong' "$work/fsck.txt"; then
    cat "$work/fsck.txt"
    fail "fsck.fat reports damage after $2"
  fi
  "$ZOBREL_CLI" check "$1" >/dev/null || fail "check finds faults after $2"
}
