#!/bin/bash
# Renames killed at random points: zobrel-cli mv renaming and moving files,
# and a file renamed over an existing one through the mount (as editors and
# rsync replace a file: write a new one, rename it over the old), each killed
# at a write of the image picked at random (strace's fault injection sends
# SIGKILL as the call begins). After every kill no two entries may stand on
# one chain: check's cross-link and fsck.fat -n's cross-linked or shared
# clusters count as damage, lost clusters do not. The renamed file reads
# back whole under its old name or its new one (or under neither, its
# chain lost), and a replaced file's name reads the old bytes or the new.
# A rename over a file a reader holds open (which libfuse first renames to a
# hidden name) is killed at each of its writes in turn.
#
#   crash_kill_rename.sh        50 kills of mv, 50 of renames over through the mount,
#                               at every write of every form once, in a random
#                               order, before any comes again
#   CRASH_KILL_RUNS=N           N kills of each (the test suite's short form)
#   CRASH_KILL_SEED=S           the random picks of an earlier run again
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
[[ -f "${ZOBREL_SOURCE_DIR:-}/samples/sample.sav" ]] || fail "ZOBREL_SOURCE_DIR does not hold samples/sample.sav"
for tool in strace python3 fsck.fat; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
seed=${CRASH_KILL_SEED:-$RANDOM}
RANDOM=$seed
echo "seed $seed (CRASH_KILL_SEED=$seed repeats these picks)"
cli="$ZOBREL_CLI"
work="$(mktemp -d)"
mnt="$work/mnt"
mounted=""
unmount() {
  [[ -n "$mounted" ]] || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do fusermount3 -u "$mnt" 2>/dev/null && break; sleep 0.1; done
  mounted=""
}
trap 'unmount; rm -rf "$work"' EXIT
cd "$work"
mkdir "$mnt"

# The base image: the sample, with a file written beside README.TXT as an
# editor writes its new version, and one with a long name in SUBDIR.
cp "$ZOBREL_SOURCE_DIR/samples/sample.sav" base.sav
head -c 3000 /dev/urandom >NEW.TMP
head -c 1700 /dev/urandom >"A long replacement name.txt"
"$cli" put base.sav NEW.TMP >/dev/null
"$cli" put base.sav -d SUBDIR --long-names "A long replacement name.txt" >/dev/null
mkdir -p files
for name in README.TXT KILO.BIN NEW.TMP FIVEK.DAT SUBDIR/FILE05.TXT; do
  "$cli" cat base.sav "$name" >"files/${name//\//_}"
done
"$cli" cat base.sav "Long File Name.txt" >files/LONG
cp "A long replacement name.txt" files/LONGNEW

# crossed IMAGE: prints what check and fsck.fat say of chains that cross.
crossed() {
  local report
  report=$("$cli" check "$1" --json 2>/dev/null || true)
  python3 -c '
import json, sys
found = [f for f in json.loads(sys.argv[1] or "{\"findings\": []}")["findings"] if f["kind"] == "cross-link"]
print("; ".join(f["path"] + ": " + f["message"] for f in found), end=" ")' "$report"
  "$cli" export --force "$1" flat.img >/dev/null 2>&1 || { echo "export failed"; return; }
  fsck.fat -n flat.img 2>&1 | grep -iE "cross-?linked|shar" | head -3 | tr "\n" " " || true
}

# reads IMAGE NAME WANT...: whether NAME reads as one of the files WANT
# ("-" for: not there).
reads() {
  local image="$1" name="$2" want got
  shift 2
  got=$("$cli" cat "$image" "$name" 2>/dev/null | sha256sum) || got=""
  "$cli" ls "$image" "$name" >/dev/null 2>&1 || got=-
  for want in "$@"; do
    if [[ $want == - ]]; then
      [[ $got == - ]] && return 0
    elif [[ $got == "$(sha256sum <"files/$want")" ]]; then
      return 0
    fi
  done
  return 1
}

# judge FORM FROM TO FROMFILE TOFILE: the rules for one kill. TOFILE: the
# file TO names before ("-" when none).
judge() {
  local form="$1" from="$2" to="$3" moved="$4" replaced="$5" why=""
  local cross
  cross=$(crossed run.sav)
  [[ -n "${cross// /}" ]] && why+=" chains cross: $cross;"
  reads run.sav "$from" "$moved" - || why+=" $from reads neither as before nor gone;"
  reads run.sav "$to" "$moved" "$replaced" || why+=" $to reads neither old nor new;"
  # Both names at once would be one chain named twice.
  if [[ $from != "$to" ]] && reads run.sav "$from" "$moved" && reads run.sav "$to" "$moved"; then
    why+=" both $from and $to read the moved file;"
  fi
  if [[ -n "$why" ]]; then
    echo "  $form: killed at write $i of $count:$why"
    broken=$((broken + 1))
  fi
}

broken=0
total=0

# picks COUNT...: RUNS kill points "FORM WRITE", every write of every form
# once in a random order before any comes again.
picks() {
  local all=() f w
  for ((f = 1; f <= $#; f++)); do
    for ((w = 1; w <= ${!f}; w++)); do all+=("$((f - 1)) $w"); done
  done
  local n=${#all[@]} k j t
  while ((n > 0 && runs > 0)); do
    for ((k = n - 1; k > 0; k--)); do
      j=$((RANDOM % (k + 1)))
      t=${all[k]} && all[k]=${all[j]} && all[j]=$t
    done
    for ((k = 0; k < n && runs > 0; k++)); do
      echo "${all[k]}"
      runs=$((runs - 1))
    done
  done
}

# The CLI: mv renaming to a long name and back to an 8.3 name, and into
# another folder (a rename to a plain 8.3 name is one sector write).
cli_forms=(
  "README.TXT|Read me first.txt|README.TXT|-"
  "Long File Name.txt|PLAIN.TXT|LONG|-"
  "KILO.BIN|SUBDIR/KILO.BIN|KILO.BIN|-"
)
counts=()
for form in "${cli_forms[@]}"; do
  IFS='|' read -r from to moved replaced <<<"$form"
  cp base.sav run.sav
  strace -f -qq -o writes.log -e trace=pwrite64,write,writev "$cli" mv run.sav "$from" "$to" >/dev/null 2>&1 ||
    fail "mv $from $to fails without a kill"
  counts+=("$(grep -c . writes.log)")
done
while read -r form i; do
  IFS='|' read -r from to moved replaced <<<"${cli_forms[form]}"
  count=${counts[form]}
  cp base.sav run.sav
  { strace -f -qq -o /dev/null -e trace=pwrite64,write,writev -e inject=pwrite64,write,writev:signal=KILL:when=$i \
    "$cli" mv run.sav "$from" "$to" >/dev/null 2>&1 || true; } 2>/dev/null
  judge "mv $from $to" "$from" "$to" "$moved" "$replaced"
  total=$((total + 1))
done < <(runs=${CRASH_KILL_RUNS:-50} picks "${counts[@]}")
echo "mv: $total kills"

# The mount: a file renamed over an existing one, in its folder (8.3 and
# long names) and into another folder. The image store writes with
# pwrite64; FUSE answers the kernel with writev, which is left alone.
if [[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null && "$cli" --help | grep -q '^  mount '; then
  mount_forms=(
    "NEW.TMP|README.TXT|NEW.TMP|README.TXT"
    "KILO.BIN|Long File Name.txt|KILO.BIN|LONG"
    "SUBDIR/A long replacement name.txt|README.TXT|LONGNEW|README.TXT"
    "FIVEK.DAT|SUBDIR/FILE05.TXT|FIVEK.DAT|SUBDIR_FILE05.TXT"
  )
  # serve INJECT...: mounts run.sav under strace, renames, unmounts.
  serve() {
    # In a subshell of its own: strace ends by the tracee's SIGKILL, which
    # the shell would report.
    (strace -f -qq -o "$log" -e trace=pwrite64 "$@" "$cli" mount run.sav "$mnt" -f >/dev/null 2>&1 || true) 2>/dev/null &
    local pid=$! n
    mounted=yes
    for n in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.05; done
    mountpoint -q "$mnt" || fail "the mount did not come up"
    if [[ -n $held ]]; then exec 3<"$mnt/$to" || fail "$to does not open"; fi
    mv "$mnt/$from" "$mnt/$to" 2>/dev/null || true
    if [[ -n $held ]]; then exec 3<&-; fi
    unmount
    wait "$pid" 2>/dev/null || true
  }
  held=""
  counts=()
  for form in "${mount_forms[@]}"; do
    IFS='|' read -r from to moved replaced <<<"$form"
    cp base.sav run.sav
    log=writes.log
    serve
    reads run.sav "$to" "$moved" || fail "the mount's rename of $from over $to did not take"
    counts+=("$(grep -c pwrite64 writes.log || true)")
  done
  before=$total
  while read -r form i; do
    IFS='|' read -r from to moved replaced <<<"${mount_forms[form]}"
    count=${counts[form]}
    cp base.sav run.sav
    log=/dev/null
    serve -e inject=pwrite64:signal=KILL:when=$i
    judge "rename over through the mount: $from -> $to" "$from" "$to" "$moved" "$replaced"
    total=$((total + 1))
  done < <(runs=${CRASH_KILL_RUNS:-50} picks "${counts[@]}")
  echo "mount: $((total - before)) kills"
  # The replaced file open in a reader: every write, so that a state where
  # neither the old file nor the new one has the name shows each run.
  held_forms=(
    "NEW.TMP|README.TXT|NEW.TMP|README.TXT"
    "SUBDIR/A long replacement name.txt|Long File Name.txt|LONGNEW|LONG"
  )
  before=$total
  held=yes
  for form in "${held_forms[@]}"; do
    IFS='|' read -r from to moved replaced <<<"$form"
    cp base.sav run.sav
    log=writes.log
    serve
    reads run.sav "$to" "$moved" || fail "the mount's rename of $from over the open $to did not take"
    count=$(grep -c pwrite64 writes.log || true)
    for ((i = 1; i <= count; i++)); do
      cp base.sav run.sav
      log=/dev/null
      serve -e inject=pwrite64:signal=KILL:when=$i
      judge "rename over a file held open, through the mount: $from -> $to" "$from" "$to" "$moved" "$replaced"
      total=$((total + 1))
    done
  done
  held=""
  echo "mount, the replaced file held open: $((total - before)) kills"
else
  echo "no FUSE here: the mount's renames are left out"
fi
echo "$total kills, $broken broke the rules"
((broken == 0))
