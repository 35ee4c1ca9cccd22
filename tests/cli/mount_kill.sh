#!/bin/bash
# The mount killed (SIGKILL) while a program saves a file the way editors and
# rsync do: the new content written to a temporary file, then renamed over
# the old one. After each kill the image must pass the check with nothing
# worse than lost clusters, differing table copies or a record cut short at
# its end; no two entries may stand on one chain; the saved file must read
# back whole, as one of the versions written; the temporary file, where it is
# left, must read back. The image is then mounted again, the temporary file
# removed and a file written, and the saved file must still read back as
# before. Every second round a reader holds the saved file open throughout,
# opening each new version before it lets the old one go (as a viewer or
# tail -F does), so that most saves rename over an open file, which libfuse
# first moves to a hidden name.
#
#   mount_kill.sh           MOUNT_KILLS kills (default 5: the test command's form)
#   MOUNT_KILLS=50 mount_kill.sh   the long form (scripts/mount-sweep)
# Skipped (77) where FUSE cannot mount.
set -uo pipefail
export LC_ALL=C.UTF-8 TZ=UTC
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
"$ZOBREL_CLI" --help | grep -q '^  mount ' || { echo "zobrel-cli is built without mount"; exit 77; }
[[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null || { echo "no FUSE here"; exit 77; }
command -v python3 >/dev/null || fail "python3 is not installed (scripts/install-deps installs it)"
cli="$ZOBREL_CLI"
kills=${MOUNT_KILLS:-5}
work="$(mktemp -d)"
mnt="$work/m"
mkdir "$mnt"
server=""
writer=""
reader=""
cleanup() {
  [[ -n $reader ]] && kill -9 "$reader" 2>/dev/null
  [[ -n $writer ]] && kill -9 "$writer" 2>/dev/null
  [[ -n $server ]] && kill -9 "$server" 2>/dev/null
  fusermount3 -u "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# version N: the content of the N-th save, 3,000 to 40,000 bytes, its number in every line.
versions='def version(n):
    return ("version %06d\n" % n).encode() * (200 + n * 37 % 2300)'
version() {
  python3 -c "$versions"'
import sys; sys.stdout.buffer.write(version(int(sys.argv[1])))' "$1"
}

unmount() {
  for _ in $(seq 1 25); do
    fusermount3 -u "$mnt" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "fusermount3 -u $mnt failed"
}

# judge N: the image after kill N.
judge() {
  local image=$1 n=$2
  "$cli" check "$image" --json >"$work/check.json" 2>"$work/check.err"
  python3 - "$work/check.json" "$n" <<'PY' || exit 1
import json, sys
report = json.load(open(sys.argv[1]))
bad = [f for f in report["findings"] if f["kind"] not in ("lost-clusters", "short-record", "table-copies")]
if bad:
    print(f"FAIL: kill {sys.argv[2]}: check finds " + "; ".join(f"{f['kind']} {f.get('path', '')}: {f.get('message', '')}" for f in bad), file=sys.stderr)
    sys.exit(1)
PY
  "$cli" cat "$image" t8.txt >"$work/t8" 2>"$work/cat.err" || fail "kill $n: t8.txt does not read back: $(cat "$work/cat.err")"
  local saved
  saved=$(head -1 "$work/t8")
  local number=${saved#version }
  [[ $saved == "version "* ]] || fail "kill $n: t8.txt holds no version: '$saved'"
  cmp -s "$work/t8" <(version $((10#$number))) || fail "kill $n: t8.txt is not whole version $number"
  if "$cli" ls "$image" .tmp8 >/dev/null 2>&1; then
    "$cli" cat "$image" .tmp8 >/dev/null 2>"$work/cat.err" || fail "kill $n: .tmp8 does not read back: $(cat "$work/cat.err")"
  fi
  echo "$number"
}

image="$work/save.sav"
"$cli" new "$image" >/dev/null || fail "new failed"
version 0 >"$work/v0"
"$cli" put "$image" "$work/v0" >/dev/null && "$cli" mv "$image" v0 t8.txt >/dev/null || fail "the first version cannot go in"
head -c 50000 /dev/urandom >"$work/other.bin"
"$cli" put "$image" "$work/other.bin" >/dev/null || fail "other.bin cannot go in"

next=1
for n in $(seq 1 "$kills"); do
  "$cli" mount "$image" "$mnt" -f &
  server=$!
  for _ in $(seq 1 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
  mountpoint -q "$mnt" || fail "the mount did not come up"
  # Saves one after another until killed; the first number of this round is next.
  if ((n % 2 == 1)); then
    (
      i=$next
      while :; do
        version $i >"$mnt/.tmp8" && mv "$mnt/.tmp8" "$mnt/t8.txt" || exit 0
        i=$((i + 1))
      done
    ) 2>/dev/null &
    writer=$!
  else
    # One process saves, many times as often, while another reads.
    python3 -c "$versions"'
import os, sys
mnt, i = sys.argv[1], int(sys.argv[2])
while True:
    try:
        with open(mnt + "/.tmp8", "wb") as f:
            f.write(version(i))
        os.rename(mnt + "/.tmp8", mnt + "/t8.txt")
    except OSError:
        sys.exit(0)
    i += 1
' "$mnt" "$next" 2>/dev/null &
    writer=$!
    python3 -c '
import sys, time
held = None
while True:
    try:
        opened = open(sys.argv[1], "rb")
    except OSError:
        time.sleep(0.002)
        continue
    if held is not None:
        held.close()
    held = opened
    time.sleep(0.002)
' "$mnt/t8.txt" 2>/dev/null &
    reader=$!
  fi
  sleep "0.$((RANDOM % 9 + 1))"
  kill -9 "$server"
  wait "$server" 2>/dev/null
  server=""
  wait "$writer" 2>/dev/null
  writer=""
  if [[ -n $reader ]]; then
    kill -9 "$reader" 2>/dev/null
    wait "$reader" 2>/dev/null
    reader=""
  fi
  fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  got=$(judge "$image" "$n") || exit 1
  next=$((10#$got + 1000))
  # Changes after the kill never harm the saved file.
  cmp -s <("$cli" cat "$image" other.bin) "$work/other.bin" || fail "kill $n: other.bin changed"
  "$cli" mount "$image" "$mnt" || fail "kill $n: the image does not mount again"
  rm -f "$mnt/.tmp8"
  head -c 20000 /dev/urandom >"$mnt/after.bin"
  cmp -s "$mnt/t8.txt" <(version $((10#$got))) || fail "kill $n: t8.txt changed after rm .tmp8 and a write"
  rm -f "$mnt/after.bin"
  unmount
  got2=$(judge "$image" "$n") || exit 1
  [[ $got2 == "$got" ]] || fail "kill $n: t8.txt went from version $got to $got2"
  # Lost clusters a kill left are freed, so that the next round has room.
  "$cli" check "$image" --repair --no-backup >/dev/null 2>&1
  "$cli" check "$image" >/dev/null || fail "kill $n: check --repair left damage"
done
echo "mount_kill: $kills kills during saves, every state whole, no chain shared"
