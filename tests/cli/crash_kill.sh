#!/bin/bash
# Black-box crash sweep of the command-line program: each changing command is
# killed at each of its write system calls in turn (strace's fault injection
# sends SIGKILL as the call begins). After every kill the image must pass the
# check with nothing worse than lost clusters, differing table copies or a
# record cut short at the end of the image (an append the kill interrupted; a
# file that needed it would not read back and break the next rule), every
# file the command was not asked to change must read back byte for byte, and
# the file it changes must read back whole: as before or as asked (a deleted
# one as before or gone). A moved file or folder reads back under its old
# path or its new one, never both (one chain named twice: removing either
# name would free the other's clusters, and check's cross-link is damage);
# between the steps of a move it stands under neither, its chain lost
# clusters, and a moved folder under its old name may have its '..' naming
# the new parent already. What check found in the image before the command
# (a damaged start) stays excused.
#
#   crash_kill.sh            every command, every write
#   crash_kill.sh -q         the same, printing only the summary
#   CRASH_KILL_STRIDE=N      every N-th write only, and the last (the short
#                            form the sanitizer run of the suite uses)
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

# tree IMAGE FOLDER: every file of every folder that ls finds, taken out
# into FOLDER under their 8.3 names (which removing long names keeps; a file
# that get names by its long name is renamed); a folder that stands under two
# names is taken out under both.
tree() {
  rm -rf "$2"
  python3 - "$cli" "$@" <<'PY'
import json, os, subprocess, sys
cli, image, out = sys.argv[1:4]
folders = ['']
while folders:
    folder = folders.pop()
    # A damaged image could lead the walk round in a circle.
    if folder.count('/') > 8: sys.exit(1)
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    where = '/' + folder
    if subprocess.run([cli, 'get', image, '-d', where, '-o', os.path.join(out, folder)],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit(1)
    listed = subprocess.run([cli, 'ls', image, '-d', where, '--json'], capture_output=True)
    if listed.returncode != 0: sys.exit(1)
    for e in json.loads(listed.stdout)['entries']:
        if e['attr'] & 0x10:
            if e['display'] not in ('.', '..'):
                folders.append((folder + '/' if folder else '') + e['display'])
            continue
        named = os.path.join(out, folder, e['long_name'] or e['display'])
        short = os.path.join(out, folder, e['display'])
        if named != short and os.path.isfile(named) and not os.path.exists(short):
            os.rename(named, short)
PY
}

# fsck_lfn IMAGE: what fsck.fat -n says about long names (orphan slots,
# fragments, wrong checksums), empty when nothing or fsck.fat is not there.
fsck_lfn() {
  command -v fsck.fat >/dev/null || return 0
  "$cli" export "$1" flat.img >/dev/null 2>&1 || return 0
  fsck.fat -n flat.img 2>&1 | grep -iE "long file ?name|filename fragment|lfn" | head -3 | tr '\n' ' ' || true
}

# checked REPORT TARGETS: whether check's JSON report finds nothing worse
# than lost clusters, differing table copies or a short last record. For a
# move FROM>TO among TARGETS, the moved folder's '..' may name the new
# parent while it stands under its old name.
checked() {
  python3 - "$@" <<'PY' 2>/dev/null
import json, os, sys
report, spec = json.loads(sys.argv[1]), sys.argv[2]
crossing = len(sys.argv) > 3 and sys.argv[3] == 'crossing'  # judged by the caller
moves = [tuple('/' + p.upper() for p in item.split('>')) for item in spec.split(',') if '>' in item]
findings = report['findings']
# What check found in the image before the command (a damaged start) stays excused.
before = json.loads(os.environ.get('CRASH_BASE_REPORT') or '{"findings": []}')['findings']
def known(f):
    return any((g['kind'], g['path'], g.get('cluster')) == (f['kind'], f['path'], f.get('cluster')) for g in before)
def excused(f):
    if f['kind'] in ('lost-clusters', 'table-copies', 'short-record') or known(f):
        return True
    if f['kind'] == 'long-name-orphan' and crossing:
        return True
    for old, new in moves:
        if f['kind'] == 'dot-entries' and f['path'].upper() == old and "'..' entry names" in f['message']:
            return True
    return False
sys.exit(0 if all(excused(f) for f in findings) else 1)
PY
}

# judge BEFORE AFTER TARGETS REPORT: the rules for one crash; prints what
# broke. TARGETS: comma-separated PATH=HOSTFILE (copied in over PATH or as
# PATH), PATH (deleted) or FROM>TO (a file or folder moved or renamed).
# REPORT: check's JSON report of the image.
judge() {
  python3 - "$@" <<'PY'
import json, os, sys
before, after, spec = sys.argv[1:4]
try:
    findings = json.loads(sys.argv[4])['findings']
except (IndexError, ValueError, KeyError):
    findings = []
lost = any(f['kind'] == 'lost-clusters' for f in findings)
def files(root):
    out = {}
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            out[os.path.relpath(p, root).upper()] = open(p, 'rb').read()
    return out
b, a = files(before), files(after)
targets, moves = {}, []
for item in filter(None, spec.split(',')):
    if '>' in item:
        moves.append(tuple(p.upper() for p in item.split('>')))
        continue
    path, _, host = item.partition('=')
    targets[path.upper()] = open(host, 'rb').read() if host else None
def below(path, top):
    return path == top or path.startswith(top + '/')
def moving(path):
    return any(below(path, old) or below(path, new) for old, new in moves)
broken = []
for path, data in b.items():
    if path in targets or moving(path): continue
    if path not in a: broken.append(path + ' is gone')
    elif a[path] != data: broken.append(path + ' reads differently')
for path in a:
    if path not in b and path not in targets and not moving(path): broken.append(path + ' appeared')
# A moved file, and every file below a moved folder, reads back as before
# under its old path or its new one, and under every name it has; never
# under both. Between the drop of the old entry and the new entry's life it
# stands under neither, its clusters lost (not freed), and so does all below it.
def present(path):
    return any(below(p, path) for p in a)
for old, new in moves:
    between = not present(old) and not present(new)
    if between and not lost and any(below(p, old) for p in b): broken.append(old + ' is gone, its clusters not kept')
    if old != new and any(below(p, old) for p in a) and any(below(p, new) for p in a):
        broken.append(old + ' stands under both names')
    for path, data in b.items():
        if not below(path, old): continue
        moved = new + path[len(old):]
        if path not in a and moved not in a and not between: broken.append(path + ' is lost')
        for name in (path, moved):
            if name in a and a[name] != data: broken.append(name + ' reads differently')
    for path in a:
        origin = old + path[len(new):] if below(path, new) else path if below(path, old) else None
        if origin is not None and origin not in b: broken.append(path + ' appeared')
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
total_alone=0
prepare=""  # put arguments that make the starting image from the sample
prepare_fn=""  # or a function that changes base.sav
crossing=""    # "crossing": the command makes a long name whose slots cross a
               # sector boundary, which no one write can bring alive: one kill
               # point (and only one) may leave the first sector's slots alone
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
  if [[ -n "$prepare_fn" ]]; then
    "$prepare_fn" >/dev/null || fail "$name: cannot prepare the image"
  fi
  tree base.sav before || fail "$name: the files of the sample cannot be taken out"
  CRASH_BASE_REPORT=$("$cli" check base.sav --json 2>/dev/null || true)
  export CRASH_BASE_REPORT
  cp base.sav run.sav
  local run=("${args[@]/IMAGE/run.sav}")
  strace -f -qq -o writes.log -e trace=write,pwrite64,writev "$cli" "${run[@]}" >/dev/null 2>&1 ||
    fail "$name: the command fails without a crash"
  local count
  count=$(grep -c . writes.log)
  local broken=0 alone=0
  local stride=${CRASH_KILL_STRIDE:-1} tried=0
  for ((i = 1; i <= count; i++)); do
    ((i % stride == 0 || i == count)) || continue
    tried=$((tried + 1))
    cp base.sav run.sav
    { strace -f -qq -o /dev/null -e trace=write,pwrite64,writev -e inject=write,pwrite64,writev:signal=KILL:when=$i \
      "$cli" "${run[@]}" >/dev/null 2>&1 || true; } 2>/dev/null
    local why=""
    local report
    report=$("$cli" check run.sav --json 2>/dev/null || true)
    local lfn
    lfn=$(fsck_lfn run.sav)
    if [[ -n "$crossing" ]] && ! checked "$report" "$targets" && checked "$report" "$targets" crossing; then
      alone=$((alone + 1))
      lfn=""
    fi
    if ! checked "$report" "$targets" "$crossing"; then
      why="check: $report"
    elif [[ -n "$lfn" && -z "$crossing" ]]; then
      why="fsck.fat: $lfn"
    elif ! tree run.sav after; then
      why="the files cannot all be taken out"
    else
      why=$(judge before after "$targets" "$report")
    fi
    if [[ -n "$why" ]]; then
      broken=$((broken + 1))
      echo "  $name: killed at write $i: $why"
    fi
  done
  if ((alone > 1)); then
    broken=$((broken + 1))
    echo "  $name: $alone kill points leave long-name slots without their entry"
  fi
  total=$((total + tried))
  total_broken=$((total_broken + broken))
  total_alone=$((total_alone + alone))
  [[ "$quiet" == -q ]] || echo "$name: $count writes, $tried killed, $broken broke the rules"
}

sweep "put a new file" NEWFILE.BIN=NEWFILE.BIN -- put IMAGE NEWFILE.BIN
sweep "put --force replacing a read-only file" README.TXT=README.TXT -- put IMAGE --force README.TXT
sweep "put replacing a file by a smaller one" KILO.BIN=KILO.BIN -- put IMAGE KILO.BIN
# SUBDIR has 64 slots and 36 in use: 26 files first, so that the fourth of
# four more makes it grow.
prepare="-d SUBDIR $(ls many/M*.TXT | head -26 | tr '\n' ' ')"
sweep "put 4 files into a full subdirectory, growing it" \
  SUBDIR/M27.TXT=many/M27.TXT,SUBDIR/M28.TXT=many/M28.TXT,SUBDIR/M29.TXT=many/M29.TXT,SUBDIR/M30.TXT=many/M30.TXT -- \
  put IMAGE -d SUBDIR many/M27.TXT many/M28.TXT many/M29.TXT many/M30.TXT
prepare=""
sweep "rm two files, one read-only" README.TXT,ONE.BIN -- rm IMAGE -f README.TXT ONE.BIN
sweep "rmlfn" "" -- rmlfn IMAGE
sweep "mv renaming a file" "README.TXT>NOTES.TXT" -- mv IMAGE README.TXT NOTES.TXT
sweep "mv of a file into a subdirectory" "KILO.BIN>SUBDIR/KILO.BIN" -- mv IMAGE KILO.BIN SUBDIR
sweep "mv of a file between subdirectories, renaming it" "SUBDIR/FILE05.TXT>SUBDIR/NESTED/F5.TXT" -- \
  mv IMAGE SUBDIR/FILE05.TXT SUBDIR/NESTED/F5.TXT
sweep "mv of a folder with its files into the root" "SUBDIR/NESTED>NESTED" -- mv IMAGE SUBDIR/NESTED /
# Long names made and removed: in one write where they lie in one sector.
# The sample's root has one free slot left in its first sector.
sweep "mkdir of a long-named folder in a nearly full root sector" "" -- mkdir IMAGE "New Folder 新しい"
crossing_name="Crossing a sector boundary, a name of two hundred characters that no sector of sixteen slots can hold"
crossing_name+=" together with its entry, so that its long-name slots must begin in one sector and end in the next.bin"
head -c 1200 /dev/urandom >crossing.bin
cp crossing.bin "$crossing_name"
crossing=crossing
sweep "put of a file whose long name needs two sectors' slots" CROSSI~1.BIN=crossing.bin -- \
  put IMAGE --long-names "$crossing_name"
crossing=""
long_folders() {
  "$cli" mkdir base.sav "Empty long folder" "Long folder tree" "Long folder tree/Inner long folder" &&
    "$cli" put base.sav -d "Long folder tree" --long-names "First long file.txt" "Second long file.bin" &&
    "$cli" put base.sav -d "Long folder tree/Inner long folder" --long-names "Deep long file.dat"
}
head -c 1800 /dev/urandom >"First long file.txt"
head -c 2100 /dev/urandom >"Second long file.bin"
head -c 900 /dev/urandom >"Deep long file.dat"
prepare_fn=long_folders
sweep "rmdir of a long-named folder" "" -- rmdir IMAGE "Empty long folder"
sweep "rm -r of a long-named folder with long-named files" \
  LONGFO~1/FIRSTL~1.TXT,LONGFO~1/SECOND~1.BIN,LONGFO~1/INNERL~1/DEEPLO~1.DAT -- rm IMAGE -r "Long folder tree"
prepare_fn=""
sweep "mv renaming a file to a long name in its folder" "README.TXT>README~1.TXT" -- mv IMAGE README.TXT "Read me first.txt"
sweep "mv renaming a long-named file to an 8.3 name" "LONGFI~1.TXT>PLAIN.TXT" -- mv IMAGE "Long File Name.txt" PLAIN.TXT
sweep "mv of two files into a subdirectory" "KILO.BIN>SUBDIR/KILO.BIN,ONE.BIN>SUBDIR/ONE.BIN" -- \
  mv IMAGE KILO.BIN ONE.BIN SUBDIR
sweep "mv renaming a file in case only, its 8.3 name kept" "KILO.BIN>KILO.BIN" -- mv IMAGE KILO.BIN Kilo.bin
head -c 2500 /dev/urandom >"Short names two.bin"
sweep "put --short-names of a long name, an alias made" SHORTN~1.BIN="Short names two.bin" -- \
  put IMAGE --short-names "Short names two.bin"
head -c 1500 /dev/urandom >café.bin
sweep "put of a name code page 932 cannot hold" CAF_~1.BIN=café.bin -- put IMAGE café.bin
# KILO.BIN's first cluster free in the first table copy only, as a crash
# between the copies' writes leaves it: the copy in must keep it.
copies_differ() {
  python3 - base.sav <<'PY'
import json, subprocess, sys, os
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
listing = json.loads(subprocess.run([os.environ['ZOBREL_CLI'], 'ls', path, '--json'], capture_output=True).stdout)
cluster = [e['cluster'] for e in listing['entries'] if e['name'] == 'KILO'][0]
for i in range(0, len(data), 516):
    sector = int.from_bytes(data[i:i + 4], 'little')
    if 1 <= sector <= 3:
        at = cluster * 3 // 2 - 512 * (sector - 1)
        for k, byte in ((0, at), (1, at + 1)):
            if 0 <= byte < 512:
                keep = (0x0F if k == 0 else 0x00) if cluster & 1 else (0x00 if k == 0 else 0xF0)
                data[i + 4 + byte] &= keep
open(path, 'wb').write(data)
PY
}
prepare_fn=copies_differ
sweep "put a new file where the table copies differ" NEWFILE.BIN=NEWFILE.BIN -- put IMAGE NEWFILE.BIN
prepare_fn=""
echo "$total crash points, $total_broken broke the rules; $total_alone left the slots of a name across two sectors alone"
[[ $total_broken == 0 ]]
