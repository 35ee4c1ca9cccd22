#!/bin/bash
# zobrel-cli mount, mounted for real: an image mtools filled reads the same
# through the mount as mcopy -s copies it out; a host tree with long,
# Japanese and nested names goes in with cp -a and comes back the same; the
# usual file work (rename, append, overwrite in the middle, truncate, rm -r,
# touch -d, chmod a-w) lands in the image; errors are the ones POSIX
# programs expect. After each unmount fsck.fat finds nothing and mtools
# reads every file back. Skipped (77) where FUSE cannot mount.
source "$(dirname "${BASH_SOURCE[0]}")/../peer/common.sh"
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
"$ZOBREL_CLI" --help | grep -q '^  mount ' || { echo "zobrel-cli is built without mount"; exit 77; }
[[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null || { echo "no FUSE here"; exit 77; }
need diff cmp stat

export LC_ALL=C.UTF-8
umask 022
mnt="$work/mnt"
mkdir "$mnt"
mounted=""
unmount() {
  [[ -n "$mounted" ]] || return 0
  for _ in 1 2 3 4 5; do fusermount3 -u "$mnt" 2>/dev/null && break; sleep 0.2; done
  mounted=""
}
trap 'unmount; rm -rf "$work"' EXIT
mount_image() {
  "$ZOBREL_CLI" mount "$@" "$mnt" || fail "mount $* failed"
  mounted=yes
}
# expect ERRNO-TEXT COMMAND...: the command fails and says so.
expect_error() {
  local want="$1"
  shift
  if "$@" 2>"$work/err.txt"; then fail "$* succeeded"; fi
  grep -qi "$want" "$work/err.txt" || fail "$* said: $(cat "$work/err.txt"), not $want"
}
sound() {
  "$ZOBREL_CLI" export --force "$1" "$work/flat.img" || fail "export after $2"
  fsck.fat -n "$work/flat.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults after $2"; }
  if grep -qi 'lost\|cross\|orphan\|free cluster summary wrong' "$work/fsck.txt"; then
    cat "$work/fsck.txt"
    fail "fsck.fat reports damage after $2"
  fi
  "$ZOBREL_CLI" check "$1" >/dev/null || fail "check finds faults after $2"
}

echo "== an image mtools filled, read through the mount"
make_peer_image
# Names mcopy stores in lower case (flags in byte 12) show as mcopy -s writes them.
mkdir -p "$work/lower/lib"
printf 'notes\n' >"$work/lower/notes.txt"
printf 'util\n' >"$work/lower/lib/util.h"
mcopy -i "$work/peer.img" "$work/lower/notes.txt" ::/ && mmd -i "$work/peer.img" ::/lib &&
  mcopy -i "$work/peer.img" "$work/lower/lib/util.h" ::/lib || fail "mcopy cannot add the lower-case names"
"$SAVCONV" to-sav "$work/peer.img" "$work/peer.sav"
mkdir "$work/mcopy"
mcopy -s -m -i "$work/peer.img" '::*' "$work/mcopy/" || fail "mcopy -s cannot copy the peer image out"
mount_image "$work/peer.sav" -o ro
diff -r "$work/mcopy" "$mnt" || fail "the mount shows another tree than mcopy -s copies out"
expect_error "read-only" touch "$mnt/new.txt"
expect_error "read-only" mkdir "$mnt/NEWDIR"
unmount

echo "== a host tree in with cp -a, and back"
img="$work/disk.sav"
"$ZOBREL_CLI" new "$img" -l MOUNTED || fail "new failed"
tree="$work/tree/Project Files"
mkdir -p "$tree/src/Utility Code" "$tree/資料 2024" "$tree/EMPTY"
printf 'readme\n' >"$tree/readme.txt"
head -c 3000 /dev/urandom >"$tree/src/Main Program.c"
head -c 70000 /dev/urandom >"$tree/src/Utility Code/a.very.long.file.name.with.dots.bin"
printf '日本語のテキスト\n' >"$tree/資料 2024/表計算のデータ.csv"
: >"$tree/EMPTY.DAT"
touch -d "2001-02-03 04:05:06" "$tree/src/Main Program.c"
mount_image "$img"
cp -a "$tree" "$mnt/" || fail "cp -a into the mount failed"
diff -r "$tree" "$mnt/Project Files" || fail "the mount shows another tree than cp -a copied in"
[[ "$(stat -c %Y "$mnt/Project Files/src/Main Program.c")" == "$(stat -c %Y "$tree/src/Main Program.c")" ]] ||
  fail "Main Program.c lost its stamp"
unmount
sound "$img" "cp -a"
mkdir "$work/back"
mcopy -s -m -i "$work/flat.img" '::Project Files' "$work/back/" || fail "mcopy -s cannot copy the tree out"
diff -r "$tree" "$work/back/Project Files" || fail "mtools reads another tree than cp -a copied in"

echo "== file work"
mount_image "$img"
p="$mnt/Project Files"
inode=$(stat -c %i "$p/readme.txt")
mv "$p/readme.txt" "$p/Read Me First.txt" || fail "rename of a file"
[[ "$(stat -c %i "$p/Read Me First.txt")" == "$inode" ]] || fail "a renamed file took another inode number"
mv "$p/src/Utility Code" "$p/Utilities" || fail "move of a folder"
printf 'more\n' >>"$p/Read Me First.txt" || fail "append"
printf 'XYZ' | dd of="$p/src/Main Program.c" bs=1 seek=100 conv=notrunc status=none || fail "overwrite in the middle"
truncate -s 1000 "$p/Utilities/a.very.long.file.name.with.dots.bin" || fail "truncate down"
truncate -s 5000 "$p/EMPTY.DAT" || fail "truncate up"
touch -d "1999-12-31 23:59:58" "$p/資料 2024/表計算のデータ.csv" || fail "touch -d"
chmod a-w "$p/Read Me First.txt" || fail "chmod a-w"
printf 'old\n' >"$p/replaced.txt"
printf 'new\n' >"$p/src/replacing.txt"
mv "$p/src/replacing.txt" "$p/replaced.txt" || fail "rename over an existing file"
rm -r "$p/EMPTY" || fail "rm -r"
# The same changes on the host copy, to compare.
mv "$tree/readme.txt" "$tree/Read Me First.txt"
mv "$tree/src/Utility Code" "$tree/Utilities"
printf 'more\n' >>"$tree/Read Me First.txt"
printf 'XYZ' | dd of="$tree/src/Main Program.c" bs=1 seek=100 conv=notrunc status=none
truncate -s 1000 "$tree/Utilities/a.very.long.file.name.with.dots.bin"
truncate -s 5000 "$tree/EMPTY.DAT"
touch -d "1999-12-31 23:59:58" "$tree/資料 2024/表計算のデータ.csv"
rmdir "$tree/EMPTY"
printf 'new\n' >"$tree/replaced.txt"
diff -r "$tree" "$p" || fail "the mount differs from the host copy after the file work"
[[ "$(stat -c %Y "$p/資料 2024/表計算のデータ.csv")" == "$(stat -c %Y "$tree/資料 2024/表計算のデータ.csv")" ]] ||
  fail "touch -d did not reach the entry"
# As on vfat: 0755 for every file (umask 022), chmod a-w makes it 0555.
[[ "$(stat -c %a "$p/Read Me First.txt")" == 555 ]] || fail "chmod a-w left the file writable"

echo "== errors"
expect_error "exists" mkdir "$p/src"
expect_error "not empty" rmdir "$p/src"
expect_error "directory" rm "$p/src"
expect_error "invalid argument" touch "$p/a*b"
# A '\' is part of a name to the kernel, never a separator: no entry has it.
expect_error "invalid argument" touch "$p/src\\new.txt"
expect_error "no such file" touch "$p/src\\x/new.txt"
[[ ! -e "$p/src/new.txt" ]] || fail "a name with a backslash made a file in a folder"
# Any character a long name holds: the alias takes '_' for what code page 932 lacks.
printf 'smile\n' >"$p/smile 😀"
printf 'café\n' >"$p/café.txt"
mkdir "$p/Über"
mv "$p/café.txt" "$p/Über/naïve.txt"
[[ $(cat "$p/smile 😀") == smile && $(cat "$p/Über/naïve.txt") == café ]] || fail "Unicode names do not read back"
rm "$p/smile 😀"
rm -r "$p/Über"
# A case-only rename keeps the 8.3 name; a file written here gets the archive bit.
# (mv(1) takes the two names for one file and refuses; rename(2) is what a program calls.)
printf 'all:\n' >"$mnt/MAKEFILE"
python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' "$mnt/MAKEFILE" "$mnt/Makefile" ||
  fail "a case-only rename failed"
expect_error "not a directory" mkdir "$p/Read Me First.txt/inner"
expect_error "file name too long" touch "$p/$(printf 'n%.0s' {1..256})"
# Folders nest 64 deep at most, the depth the commands' walks reach: "Project Files" is at 1.
above="$p/DEEP$(printf '/d%.0s' {1..61})"
mkdir -p "$above/d" "$p/TWO/in" || fail "mkdir -p of folders 64 deep"
expect_error "file name too long" mkdir "$above/d/over"
expect_error "file name too long" mv "$p/TWO" "$above/TWO"
mv "$p/TWO/in" "$above/in" || fail "a folder moved right to the limit"
rm -r "$p/DEEP" "$p/TWO" || fail "rm -r of folders 64 deep"
head -c 800000 /dev/urandom >"$work/big.bin"
expect_error "no space" cp "$work/big.bin" "$p/big.bin"
# As vfat: the file keeps what fit, which is the copy's beginning.
kept=$(stat -c %s "$p/big.bin") || fail "a file that did not fit is gone"
((kept > 0)) || fail "a file that did not fit kept nothing"
cmp -s -n "$kept" "$work/big.bin" "$p/big.bin" || fail "a file that did not fit kept other bytes than its beginning"
rm -f "$p/big.bin"
unmount
sound "$img" "the file work"
"$ZOBREL_CLI" ls "$img" --json | grep -q '"raw":"4D414B4546494C45202020","long_name":"Makefile","attr":32,' ||
  fail "Makefile is not the long name on MAKEFILE with the archive bit"
mkdir "$work/back2"
mcopy -s -m -i "$work/flat.img" '::Project Files' "$work/back2/" || fail "mcopy -s cannot copy the tree out"
diff -r "$tree" "$work/back2/Project Files" || fail "mtools reads another tree after the file work"

echo "== the kernel keeps names and attributes: a change shows at once"
"$ZOBREL_CLI" new "$work/cache.sav" || fail "new failed"
mount_image "$work/cache.sav"
# name | before the change (stats or lists, so that the kernel holds the
# entry) | the change | the check, run at once | what the check prints
cache_cases=(
  "size after an append|printf abc >f; stat f|printf de >>f|stat -c %s f|5"
  "size after truncate down|printf abcdef >f; stat f|truncate -s 2 f|stat -c %s f|2"
  "size after truncate up|printf ab >f; stat f|truncate -s 3000 f|stat -c %s f|3000"
  "size after a shorter file replaced it|printf abcdef >f; stat f|printf x >f|stat -c %s f|1"
  "size after mv over a file|printf abc >a; printf abcdef >b; stat a b|mv a b|stat -c %s b; stat a 2>&1|3 stat: cannot statx 'a': No such file or directory"
  "mode after chmod a-w|printf a >f; stat f|chmod a-w f|stat -c %a f|555"
  "stamp after touch -d|printf a >f; stat f|touch -d '2001-02-03 04:05:06' f|date -r f '+%F %T'|2001-02-03 04:05:06"
  "size in ls -l after an append|printf abc >f; ls -l|printf de >>f|read -r _ _ _ _ size _ < <(ls -l f); echo \$size|5"
  "du after an append|head -c 3000 /dev/zero >f; du -s .|head -c 9000 /dev/zero >>f|echo \$(du -s --apparent-size -B1 .)|13024 ."
  "another case after an append|printf abc >f.txt; stat F.TXT|printf de >>f.txt|stat -c %s F.TXT|5"
  "an append through another case|printf abc >f.txt; stat f.txt F.TXT|printf de >>F.TXT|stat -c %s f.txt; cat f.txt|5 abcde"
  "an append through the 8.3 name|printf abc >'Long Name.txt'; stat 'Long Name.txt' LONGNA~1.TXT|printf de >>LONGNA~1.TXT|stat -c %s 'Long Name.txt'; cat 'Long Name.txt'|5 abcde"
  "another case after truncate|printf abcdef >f.txt; stat f.txt F.TXT|truncate -s 1 F.TXT|stat -c %s f.txt|1"
  "another case after chmod a-w|printf a >f.txt; stat f.txt F.TXT|chmod a-w f.txt|stat -c %a F.TXT|555"
  "another case after mv away|printf a >f.txt; stat F.TXT|mv f.txt g.txt|stat F.TXT 2>&1; ls|stat: cannot statx 'F.TXT': No such file or directory g.txt"
  "another case after rm|printf a >f.txt; stat F.TXT|rm f.txt|stat F.TXT 2>&1; ls|stat: cannot statx 'F.TXT': No such file or directory"
  "a file made after it was not found|stat new.txt; ls new.txt|printf a >new.txt|stat -c %s new.txt; ls|1 new.txt"
  "a folder made after it was not found|stat NEWDIR|mkdir NEWDIR|stat -c %F NEWDIR; ls|directory NEWDIR"
  "a name renamed to after it was not found|printf ab >a; stat b|mv a b|stat -c %s b; ls|2 b"
  "a folder renamed with its files|mkdir D; printf abc >D/f; stat D/f|mv D E; printf de >>E/f|stat -c %s E/f; ls; stat D/f 2>&1|5 E stat: cannot statx 'D/f': No such file or directory"
)
n=0
for row in "${cache_cases[@]}"; do
  IFS='|' read -r name before change check want <<<"$row"
  n=$((n + 1))
  mkdir "$mnt/case$n" || fail "$name: mkdir failed"
  got=$(cd "$mnt/case$n" && { eval "$before"; } >/dev/null 2>&1
    eval "$change" || echo "the change failed:"
    { eval "$check"; } 2>&1 | tr '\n' ' ' | sed 's/ $//') || true
  [[ "$got" == "$want" ]] || fail "$name: got '$got', not '$want'"
done
# Many entries made, removed, moved and renamed: each listing right after
# equals the same work's on a host folder.
mkdir "$mnt/many" "$work/many"
# A listing read in the smallest parts the kernel takes, as a program with a
# small buffer reads it: the mount goes on from each part's last offset.
cat >"$work/parts.py" <<'PY'
import ctypes, os, struct
libc = ctypes.CDLL(None, use_errno=True)
fd = os.open('.', os.O_RDONLY | os.O_DIRECTORY)
buf = ctypes.create_string_buffer(1024)
while True:
    n = libc.syscall(217, fd, buf, len(buf))  # getdents64
    if n <= 0:
        break
    at = 0
    while at < n:
        size = struct.unpack_from('<H', buf.raw, at + 16)[0]
        name = buf.raw[at + 19:at + size].split(b'\0', 1)[0].decode()
        if name not in ('.', '..'):
            print(name)
        at += size
PY
many_steps=(
  'for i in $(seq 60); do printf "%s" "$i" >"file $i.txt"; done'
  'rm file\ {1..30}.txt'
  'mkdir moved; mv file\ {31..40}.txt moved/'
  'for i in $(seq 41 50); do mv "file $i.txt" "renamed $i.TXT"; done'
  'mkdir folder{1..20}; rmdir folder{11..20}'
  'for i in $(seq 51 60); do printf "longer %s" "$i" >>"file $i.txt"; done'
)
for step in "${many_steps[@]}"; do
  (cd "$mnt/many" && ls -lR >/dev/null && eval "$step") || fail "in the mount: $step"
  (cd "$work/many" && eval "$step") || fail "on the host: $step"
  for cmd in "ls -R" "find . -type f -size +6c" "find . -type f -printf %p:%s\n" "python3 $work/parts.py"; do
    diff <(cd "$work/many" && $cmd | sort) <(cd "$mnt/many" && $cmd | sort) >/dev/null ||
      fail "after '$step', $cmd in the mount differs from the host's"
  done
done
unmount
sound "$work/cache.sav" "the cached names and attributes"

echo "== kill -9 after the files were closed"
"$ZOBREL_CLI" mount "$img" "$mnt" -f &
pid=$!
mounted=yes
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || fail "the mount in the foreground did not come up"
printf 'closed before the kill\n' >"$mnt/KEPT.TXT"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
unmount
fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
[[ "$("$ZOBREL_CLI" cat "$img" KEPT.TXT)" == "closed before the kill" ]] || fail "a closed file was lost with the kill"
sound "$img" "kill -9"

echo "== SIGTERM unmounts and exits 0; kill -9 in the middle of a copy"
"$ZOBREL_CLI" mount "$img" "$mnt" -f &
pid=$!
mounted=yes
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
printf 'written before SIGTERM\n' >"$mnt/TERM.TXT"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
mounted=""
[[ $rc == 0 ]] || fail "the mount exited $rc on SIGTERM"
mountpoint -q "$mnt" && fail "SIGTERM left the folder mounted"
[[ "$("$ZOBREL_CLI" cat "$img" TERM.TXT)" == "written before SIGTERM" ]] || fail "SIGTERM lost a closed file"
"$ZOBREL_CLI" mount "$img" "$mnt" -f &
pid=$!
mounted=yes
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
head -c 300000 /dev/urandom >"$work/copy.bin"
{ dd if="$work/copy.bin" of="$mnt/COPY.BIN" bs=4096 status=none & } 2>/dev/null
sleep 0.05
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
wait 2>/dev/null || true
unmount
fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
# The kill may land while the copy is written back: at worst lost clusters.
if ! "$ZOBREL_CLI" check "$img" >"$work/check.txt"; then
  if grep '\[' "$work/check.txt" | grep -qv '\[lost-clusters\]'; then
    cat "$work/check.txt"
    fail "check finds faults after kill -9 during a copy"
  fi
fi
"$ZOBREL_CLI" cat "$img" "Project Files/src/Main Program.c" | cmp - "$tree/src/Main Program.c" ||
  fail "kill -9 during a copy damaged another file"

echo "== a damaged image mounts as far as it can be read"
"$ZOBREL_CLI" new "$work/damaged.sav" || fail "new failed"
head -c 3000 /dev/urandom >"$work/THREE.BIN"
printf 'fine\n' >"$work/FINE.TXT"
"$ZOBREL_CLI" put "$work/damaged.sav" "$work/THREE.BIN" "$work/FINE.TXT" || fail "put failed"
"$ZOBREL_CLI" export "$work/damaged.sav" "$work/damaged.img" || fail "export failed"
# THREE.BIN holds clusters 2, 3 and 4: the link from 2 now runs into a free cluster.
python3 - "$work/damaged.img" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
for table in (512, 512 * 4):
    # Cluster 3's entry (odd): the high 12 bits of bytes 4-5 of the pair at 3.
    data[table + 4] &= 0x0F
    data[table + 5] = 0
open(path, 'wb').write(data)
PY
"$ZOBREL_CLI" import "$work/damaged.img" "$work/broken.sav" || fail "import failed"
mount_image "$work/broken.sav" -o ro
ls "$mnt" >/dev/null || fail "the damaged image cannot be listed"
expect_error "input/output error" cat "$mnt/THREE.BIN"
[[ "$(cat "$mnt/FINE.TXT")" == fine ]] || fail "an undamaged file cannot be read"
unmount
echo "== a program that takes no lock writes the image behind the mount"
"$ZOBREL_CLI" new "$work/behind.sav" || fail "new failed"
cp "$work/behind.sav" "$work/other.sav"
printf 'other\n' >"$work/OTHER.TXT"
"$ZOBREL_CLI" put "$work/other.sav" "$work/OTHER.TXT" || fail "put failed"
printf 'mine\n' >"$work/MINE.TXT"
mount_image "$work/behind.sav"
ls "$mnt" >/dev/null
sleep 0.1
cat "$work/other.sav" >"$work/behind.sav"
expect_error "input/output error" cp "$work/MINE.TXT" "$mnt/MINE.TXT"
cmp -s "$work/behind.sav" "$work/other.sav" || fail "the mount wrote over the other program's change"
sleep 1.2
[[ "$(cat "$mnt/OTHER.TXT" 2>/dev/null)" == other ]] || fail "the mount does not show the other program's file"
cp "$work/MINE.TXT" "$mnt/MINE.TXT" || fail "a copy after the image was read again failed"
unmount
[[ "$("$ZOBREL_CLI" cat "$work/behind.sav" MINE.TXT)" == mine ]] || fail "MINE.TXT is not in the image"
[[ "$("$ZOBREL_CLI" cat "$work/behind.sav" OTHER.TXT)" == other ]] || fail "OTHER.TXT was lost"
echo "== several programs at once: readers share the volume while a writer changes it"
img="$work/busy.sav"
"$ZOBREL_CLI" new "$img" || fail "new failed"
mkdir -p "$work/busy/Read Me" "$work/busy/ONE" "$work/busy/TWO"
for i in $(seq 1 60); do head -c $((i * 97)) /dev/urandom >"$work/busy/Read Me/file $i.dat"; done
head -c 5000 /dev/zero | tr '\0' a >"$work/busy/ONE/whole.txt"
head -c 5000 /dev/zero | tr '\0' b >"$work/busy/TWO/whole.txt"
mount_image "$img"
cp -r "$work/busy/Read Me" "$mnt/" && cp "$work/busy/ONE/whole.txt" "$mnt/WHOLE.TXT" || fail "cp into the mount failed"
# Readers: the folder read while it does not change, and a file replaced by
# rename, which is always one version whole, never a mix or missing.
# A name the kernel looked up just before a rename replaced its file may be
# answered "Stale file handle" when opened (the replaced file, kept under a
# hidden name while another reader has it open, was closed meanwhile); the
# kernel looks the name up again, and only a second rename in that instant
# lets the error through. Read again then.
read_whole() {
  for _ in 1 2 3; do
    cat "$mnt/WHOLE.TXT" >"$work/seen.$1" 2>"$work/seen-error.$1" && return 0
    grep -q "Stale file handle" "$work/seen-error.$1" || break
  done
  cat "$work/seen-error.$1"
  return 1
}
reader() {
  for _ in $(seq 1 15); do
    diff -r "$work/busy/Read Me" "$mnt/Read Me" >/dev/null || { echo "reader $1: the folder read wrong"; return 1; }
    read_whole "$1" || { echo "reader $1: WHOLE.TXT cannot be read"; return 1; }
    cmp -s "$work/seen.$1" "$work/busy/ONE/whole.txt" || cmp -s "$work/seen.$1" "$work/busy/TWO/whole.txt" ||
      { echo "reader $1: WHOLE.TXT is neither version"; return 1; }
  done
}
writer() {
  for i in $(seq 1 40); do
    version=$(( i % 2 == 0 ? 1 : 2 ))
    [[ $version == 1 ]] && from=ONE || from=TWO
    cp "$work/busy/$from/whole.txt" "$mnt/next.tmp" && mv "$mnt/next.tmp" "$mnt/WHOLE.TXT" &&
      mkdir "$mnt/made $i" && printf '%s\n' "$i" >>"$mnt/log.txt" || { echo "writer: step $i failed"; return 1; }
    if (( i % 3 == 0 )); then rmdir "$mnt/made $i" || { echo "writer: rmdir $i failed"; return 1; }; fi
  done
}
pids=()
for r in 1 2 3; do reader "$r" & pids+=($!); done
writer & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid" || fail "a program working at the same time saw a fault"; done
[[ "$(wc -l <"$mnt/log.txt")" == 40 ]] || fail "log.txt lost appends made while others read"
[[ "$(find "$mnt" -maxdepth 1 -name 'made *' | wc -l)" == 27 ]] || fail "folders made while others read went wrong"
unmount
sound "$img" "readers and a writer at once"
mkdir "$work/busy-back" && "$ZOBREL_CLI" get "$img" -r -o "$work/busy-back" "Read Me" || fail "get after the busy mount failed"
diff -r "$work/busy/Read Me" "$work/busy-back/Read Me" || fail "Read Me changed while only read"
echo "mount: reads, writes and errors as programs expect"
