#!/bin/bash
# The barriers as the program makes them: each changing command syncs the
# image (fdatasync) a few times, not once per file; --no-sync, before the
# command or among its arguments, makes it sync never, and changes nothing
# else; mount takes -o nosync.
set -euo pipefail
export LC_ALL=C TZ=UTC
# LeakSanitizer cannot run under a tracer; the other sanitizers still do.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
command -v strace >/dev/null || fail "strace is not installed (scripts/install-deps installs it)"
cli="$ZOBREL_CLI"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/inner many
for i in $(seq -w 1 20); do head -c 1500 /dev/urandom >"many/M$i.TXT"; done
head -c 3000 /dev/urandom >tree/A.BIN
head -c 100 /dev/urandom >tree/inner/B.BIN
head -c 500000 /dev/urandom >big.bin
"$cli" new base.sav -l BASE
"$cli" put base.sav many/*
"$cli" mkdir base.sav DIR

# syncs IMAGE ARGS...: the fdatasync calls of one run on a fresh copy of base.sav.
syncs() {
  local image=$1
  shift
  cp base.sav "$image"
  strace -f -qq -e trace=fdatasync -o calls.txt "$cli" "$@" >/dev/null ||
    fail "zobrel-cli $* failed"
  grep -c 'fdatasync(' calls.txt || true
}

# What an image holds, time stamps aside (mkdir and label stamp the present
# moment): the listing of every folder, the image's size and records.
shape() {
  "$cli" info "$1" --json
  python3 - "$cli" "$1" <<'PY'
import json, subprocess, sys
cli, image = sys.argv[1:3]
folders = ['/']
while folders:
    folder = folders.pop()
    listing = json.loads(subprocess.run([cli, 'ls', image, '-d', folder, '--json'], capture_output=True,
                                        check=True).stdout)
    for e in listing['entries']:
        for key in ('date', 'time', 'stamp'):
            e.pop(key)
        print(folder, e)
        if e['attr'] & 0x10 and e['display'] not in ('.', '..'):
            folders.append(folder + e['display'] + '/')
PY
}

# command | arguments (the image is w.sav) | fdatasync calls with barriers
cases=(
  "put a 500 KB file|put w.sav big.bin|1"
  "put over a file of the same name|put w.sav many/M01.TXT|2"
  "put -r of a tree with a subfolder|put w.sav -r tree|4"
  "rm of 20 files|rm w.sav $(cd many && echo M*.TXT)|1"
  "mkdir|mkdir w.sav NEW|1"
  "rmdir|rmdir w.sav DIR|1"
  "mv into a folder|mv w.sav M01.TXT DIR|1"
  "label|label w.sav NEWLABEL|0"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what args want <<<"$c"
  read -ra argv <<<"$args"
  got=$(syncs w.sav "${argv[@]}")
  [[ $got == "$want" ]] || fail "$what: $got fdatasync calls, want $want"
  synced=$(shape w.sav)
  for form in global local; do
    if [[ $form == global ]]; then
      got=$(syncs w.sav --no-sync "${argv[@]}")
    else
      got=$(syncs w.sav "${argv[@]}" --no-sync)
    fi
    [[ $got == 0 ]] || fail "$what with --no-sync ($form): $got fdatasync calls"
    [[ $form == local || $(shape w.sav) == "$synced" ]] || fail "$what with --no-sync leaves another image"
  done
  "$cli" check w.sav >/dev/null || fail "$what: check finds problems"
done

# mount's -o: ro, nosync and vfat's options; anything else is wrong usage.
if "$cli" --help | grep -q '^  mount '; then
  mkdir -p mnt
  status=0
  "$cli" mount base.sav mnt -o nosync,bogus 2>err.txt || status=$?
  [[ $status == 2 ]] || fail "mount -o nosync,bogus: exit $status, want 2"
  grep -q 'mount takes -o ro, nosync,.* only, not: nosync,bogus' err.txt || fail "mount -o bogus: $(cat err.txt)"
fi
echo "barriers: ${#cases[@]} commands synced as expected, none with --no-sync"
