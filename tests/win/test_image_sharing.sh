#!/bin/bash
# The window program under Wine and native programs at one image: Wine hands
# the window's Windows locks on to the host as record locks, which the
# native zobrel-cli sees, and the other way round.
#   test_image_sharing.sh ZOBREL-EXE SOURCE-ROOT [ZOBREL-CLI-EXE]
# Runs where Wine and the display are set up (scripts/test-windows). Needs the
# native zobrel-cli (build/cli/zobrel-cli); exits 77 (skipped) without it.
set -euo pipefail
window_exe=$1
root=$2
cli_exe=${3:-}
cli=${ZOBREL_NATIVE_CLI:-$root/build/cli/zobrel-cli}
[ -x "$cli" ] || { echo "no native zobrel-cli: skipped"; exit 77; }

work=$(mktemp -d)
window_pid=
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

image=$work/shared.sav
"$cli" new "$image" >/dev/null
echo "from the host" >"$work/host.txt"

# 0 when a native program could take the lock of a change now (and let it go).
lock_free() {
  python3 - "$image" <<'PY'
import fcntl, sys
with open(sys.argv[1], 'r+b') as f:
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 2, 0x7FFFFFFF00000000)
    except OSError:
        sys.exit(1)
PY
}

# ---- the window holds the image: native writers are kept out, readers not
wine "$window_exe" "$(winepath -w "$image")" >/dev/null 2>&1 &
window_pid=$!
for _ in $(seq 300); do lock_free || break; sleep 0.1; done
lock_free && fail "the window did not lock the image within 30 s"
before=$(md5sum <"$image")

out=$("$cli" put --wait 0 "$image" "$work/host.txt" 2>&1) && fail "native put succeeded while the window had the image"
grep -q "the image is in use by another program" <<<"$out" || fail "native put: $out"
out=$("$cli" --wait 1 put "$image" "$work/host.txt" 2>&1) && fail "native put with a wait succeeded"
"$cli" ls "$image" >/dev/null || fail "native ls failed while the window had the image"
if [ -n "$cli_exe" ] && [ -f "$cli_exe" ]; then
  out=$(wine "$cli_exe" put --wait 0 "$(winepath -w "$image")" "$(winepath -w "$work/host.txt")" 2>&1) &&
    fail "zobrel-cli.exe put succeeded while the window had the image"
  grep -q "the image is in use by another program" <<<"$out" || fail "zobrel-cli.exe put: $out"
  wine "$cli_exe" ls "$(winepath -w "$image")" >/dev/null 2>&1 || fail "zobrel-cli.exe ls failed"
fi
[ "$(md5sum <"$image")" = "$before" ] || fail "the image changed while the window held it"

kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=
for _ in $(seq 100); do lock_free && break; sleep 0.1; done
"$cli" put --wait 5 "$image" "$work/host.txt" || fail "native put failed after the window ended"
"$cli" ls "$image" | grep -q "HOST.TXT" || fail "HOST.TXT is not in the image"

# ---- a native writer holds the image: the window does not open it and says why
python3 - "$image" "$work/held" <<'PY' &
import fcntl, os, sys, time
with open(sys.argv[1], 'r+b') as f:
    fcntl.lockf(f, fcntl.LOCK_EX, 2, 0x7FFFFFFF00000000)
    open(sys.argv[2], 'w').close()
    time.sleep(20)
PY
holder=$!
for _ in $(seq 100); do [ -f "$work/held" ] && break; sleep 0.1; done
wine "$window_exe" "$(winepath -w "$image")" >"$work/window.out" 2>"$work/window.err" &
window_pid=$!
for _ in $(seq 200); do grep -q "in use" "$work/window.err" 2>/dev/null && break; sleep 0.1; done
grep -q "zobrel: .*shared.sav: the image is in use by another program" "$work/window.err" ||
  fail "the window's diagnostic line: $(cat "$work/window.err")"
kill "$window_pid" "$holder" 2>/dev/null || true
wait 2>/dev/null || true
window_pid=

[ $status = 0 ] && echo "the window and native programs kept out of each other's changes"
exit $status
