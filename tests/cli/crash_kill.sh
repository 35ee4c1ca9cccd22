#!/bin/bash
# Black-box crash sweep of the command-line program: each changing command is
# killed at each of its write system calls in turn (strace's fault injection
# sends SIGKILL as the call begins). After every kill the image must pass the
# check with nothing worse than lost clusters, differing table copies or a
# record cut short at the end of the image (an append the kill interrupted; a
# file that needed it would not read back and break the next rule), every
# file the command was not asked to change must read back byte for byte, and
# the file it changes must read back whole: as before or as asked (a deleted
# one as before or gone).
#
#   crash_kill.sh            every command, every write
#   crash_kill.sh -q         the same, printing only the summary
set -euo pipefail
export LC_ALL=C TZ=UTC
# LeakSanitizer cannot run under a tracer; the other sanitizers still do.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
[[ -f "${ZOBREL_SOURCE_DIR:-}/samples/sample.sav" ]] || fail "ZOBREL_SOURCE_DIR does not hold samples/sample.sav"
for tool in strace python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
quiet=${1:-}
cli="$ZOBREL_CLI"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
sample="$ZOBREL_SOURCE_DIR/samples/sample.sav"

# Host files the commands copy in.
head -c 3000 /dev/urandom >README.TXT      # replaces the 512-byte README.TXT of the root
head -c 100 /dev/urandom >KILO.BIN         # replaces a 1024-byte file by a smaller one
head -c 2500 /dev/urandom >NEWFILE.BIN     # a new file
mkdir many
for i in $(seq -w 1 30); do head -c 300 /dev/urandom >"many/M$i.TXT"; done

# tree IMAGE FOLDER: every file of the sample's three directories, taken out
# by their 8.3 names (which removing long names keeps) into FOLDER.
tree() {
  rm -rf "$2"
  local d
  for d in / SUBDIR SUBDIR/NESTED; do
    mkdir -p "$2/$d"
    "$cli" get "$1" -d "$d" -o "$2/$d" >/dev/null 2>&1 || return 1
  done
}

# judge BEFORE AFTER TARGETS: the rules for one crash; prints what broke.
# TARGETS: comma-separated PATH=HOSTFILE (copied in over PATH or as PATH) or
# PATH (deleted).
judge() {
  python3 - "$@" <<'PY'
import os, sys
before, after, spec = sys.argv[1:4]
def files(root):
    out = {}
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            out[os.path.relpath(p, root).upper()] = open(p, 'rb').read()
    return out
b, a = files(before), files(after)
targets = {}
for item in filter(None, spec.split(',')):
    path, _, host = item.partition('=')
    targets[path.upper()] = open(host, 'rb').read() if host else None
broken = []
for path, data in b.items():
    if path in targets: continue
    if path not in a: broken.append(path + ' is gone')
    elif a[path] != data: broken.append(path + ' reads differently')
for path in a:
    if path not in b and path not in targets: broken.append(path + ' appeared')
for t, new in targets.items():
    was, now = b.get(t), a.get(t)
    if now is None:
        if was is not None and new is not None: broken.append(t + ' is lost')
    elif now != was and now != new:
        broken.append(t + ' is neither old nor new')
print('; '.join(broken))
PY
}

total=0
total_broken=0
prepare=""  # put arguments that make the starting image from the sample
# sweep NAME TARGETS -- COMMAND...: IMAGE in COMMAND stands for the image.
sweep() {
  local name="$1" targets="$2"
  shift 3
  local args=("$@") i
  cp "$sample" base.sav
  if [[ -n "$prepare" ]]; then
    # shellcheck disable=SC2086
    "$cli" put base.sav $prepare >/dev/null || fail "$name: cannot prepare the image"
  fi
  tree base.sav before || fail "$name: the files of the sample cannot be taken out"
  cp base.sav run.sav
  local run=("${args[@]/IMAGE/run.sav}")
  strace -f -qq -o writes.log -e trace=write,pwrite64,writev "$cli" "${run[@]}" >/dev/null 2>&1 ||
    fail "$name: the command fails without a crash"
  local count
  count=$(grep -c . writes.log)
  local broken=0
  for ((i = 1; i <= count; i++)); do
    cp base.sav run.sav
    { strace -f -qq -o /dev/null -e trace=write,pwrite64,writev -e inject=write,pwrite64,writev:signal=KILL:when=$i \
      "$cli" "${run[@]}" >/dev/null 2>&1 || true; } 2>/dev/null
    local why=""
    local report
    report=$("$cli" check run.sav --json 2>/dev/null || true)
    if ! python3 -c 'import json,sys; d=json.loads(sys.argv[1]); bad=[f for f in d["findings"] if f["kind"] not in ("lost-clusters","table-copies","short-record")]; sys.exit(1 if bad else 0)' "$report" 2>/dev/null; then
      why="check: $report"
    elif ! tree run.sav after; then
      why="the files cannot all be taken out"
    else
      why=$(judge before after "$targets")
    fi
    if [[ -n "$why" ]]; then
      broken=$((broken + 1))
      echo "  $name: killed at write $i: $why"
    fi
  done
  total=$((total + count))
  total_broken=$((total_broken + broken))
  [[ "$quiet" == -q ]] || echo "$name: $count writes, $broken broke the rules"
}

sweep "put a new file" NEWFILE.BIN=NEWFILE.BIN -- put IMAGE NEWFILE.BIN
sweep "put replacing a file" README.TXT=README.TXT -- put IMAGE README.TXT
sweep "put replacing a file by a smaller one" KILO.BIN=KILO.BIN -- put IMAGE KILO.BIN
# SUBDIR has 64 slots and 36 in use: 26 files first, so that the fourth of
# four more makes it grow.
prepare="-d SUBDIR $(ls many/M*.TXT | head -26 | tr '\n' ' ')"
sweep "put 4 files into a full subdirectory, growing it" \
  SUBDIR/M27.TXT=many/M27.TXT,SUBDIR/M28.TXT=many/M28.TXT,SUBDIR/M29.TXT=many/M29.TXT,SUBDIR/M30.TXT=many/M30.TXT -- \
  put IMAGE -d SUBDIR many/M27.TXT many/M28.TXT many/M29.TXT many/M30.TXT
prepare=""
sweep "rm two files" README.TXT,ONE.BIN -- rm IMAGE README.TXT ONE.BIN
sweep "rmlfn" "" -- rmlfn IMAGE
echo "$total crash points, $total_broken broke the rules"
[[ $total_broken == 0 ]]
