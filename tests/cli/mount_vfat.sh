#!/bin/bash
# zobrel-cli mount beside Linux's vfat: each case is a probe whose expected
# answer is what a vfat mount of the same floppy gives (measured with the
# default options, umask 022, as root): open files whose name is gone,
# modes and chmod, chown, owners and masks as mount options, other users,
# Unicode and refused names, sizes past FAT's limit, a full disk, access
# dates, fallocate, listxattr and folder sizes. After each mount fsck.fat
# finds nothing. Skipped (77) where FUSE cannot mount; the other users'
# cases are skipped, with a message, where no user can be switched to.
source "$(dirname "${BASH_SOURCE[0]}")/mount_common.sh"
need python3 mountpoint stat
export TZ=UTC
umask 022
# MOUNT_GEOMETRY names the diskette (a size new -f takes); 720 KB without it.
format=()
[[ -z ${MOUNT_GEOMETRY:-} ]] || format=(-f "$MOUNT_GEOMETRY")

# The probes that need system calls, each run in a folder of its own: a
# case prints what it found, compared with what vfat gives.
cat >"$work/probe.py" <<'PY'
import ctypes, errno, os, sys

libc = ctypes.CDLL(None, use_errno=True)
libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong]
FALLOC_FL_KEEP_SIZE, FALLOC_FL_PUNCH_HOLE = 1, 2

def attempt(call):
    try:
        call()
        return "ok"
    except OSError as e:
        return errno.errorcode[e.errno]

def make(name, data=b"abc"):
    with open(name, "wb") as f:
        f.write(data)

def mode(name):
    return "%o" % (os.stat(name).st_mode & 0o7777)

def gone_then_calls(fd):
    st = os.fstat(fd)
    calls = [attempt(lambda: os.fchmod(fd, 0o644)), attempt(lambda: os.utime(fd, (1e9, 1e9))),
             attempt(lambda: os.fsync(fd)), attempt(lambda: os.close(fd))]
    return "nlink %d size %d %s" % (st.st_nlink, st.st_size, " ".join(calls))

def unlinked():
    fd = os.open("f", os.O_RDWR | os.O_CREAT, 0o644)
    os.write(fd, b"abc")
    os.unlink("f")
    return gone_then_calls(fd)

def reopened():
    fd = os.open("f", os.O_RDWR | os.O_CREAT, 0o644)
    os.write(fd, b"abc")
    os.unlink("f")
    again = open("/proc/self/fd/%d" % fd, "rb").read().decode()
    os.close(fd)
    return again

def renamed_over():
    make("f")
    make("g", b"new!")
    fd = os.open("f", os.O_RDWR)
    os.rename("g", "f")
    return gone_then_calls(fd) + " f holds " + open("f", "rb").read().decode()

def chmod_file(m):
    make("f")
    r = attempt(lambda: os.chmod("f", m))
    return "%s %s" % (r, mode("f"))

def writable_after(m):
    make("f")
    os.chmod("f", m)
    with open("f", "ab") as f:
        f.write(b"d")
    return open("f", "rb").read().decode()

def chmod_folder(m):
    os.mkdir("d")
    return "%s %s" % (attempt(lambda: os.chmod("d", m)), mode("d"))

def chown(uid, gid):
    make("f")
    return "%s %d:%d" % (attempt(lambda: os.chown("f", uid, gid)), os.stat("f").st_uid, os.stat("f").st_gid)

def names(*created):
    out = []
    for n in created:
        out.append(attempt(lambda: make(n)))
    return " ".join(out) + " | " + " ".join(sorted(os.listdir(".")))

def created(name):
    return attempt(lambda: os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644)))

def truncate_to(size):
    make("f")
    return attempt(lambda: os.truncate("f", size))

def pwrite_at(offset):
    make("f")
    fd = os.open("f", os.O_WRONLY)
    r = attempt(lambda: os.pwrite(fd, b"x", offset))
    os.close(fd)
    return r

def full_disk():
    v = os.statvfs(".")
    fd = os.open("big", os.O_WRONLY | os.O_CREAT, 0o644)
    written, block = 0, bytes(range(256)) * 1000  # 256000 bytes, no multiple of a cluster
    while True:
        try:
            n = os.write(fd, block)
        except OSError as e:
            stop = errno.errorcode[e.errno]
            break
        written += n
    closed = attempt(lambda: os.close(fd))
    size = os.stat("big").st_size
    same = open("big", "rb").read() == (block * (written // len(block) + 1))[:written]
    return "%s close %s kept %s fits %s" % (stop, closed, "all" if size == written and same else size,
                                           written == v.f_bavail * v.f_bsize)

def times(atime, mtime):
    make("f")
    os.utime("f", (atime, mtime))
    st = os.stat("f")
    return "%d %d" % (st.st_atime, st.st_mtime)

def allocate(m, offset, length):
    make("f")
    fd = os.open("f", os.O_RDWR)
    r = libc.fallocate(fd, m, offset, length)
    r = "ok" if r == 0 else errno.errorcode[ctypes.get_errno()]
    size = os.fstat(fd).st_size
    os.close(fd)
    return "%s %d" % (r, size)

def xattrs():
    make("f")
    os.mkdir("d")
    return "%r %r" % (os.listxattr("f"), os.listxattr("d"))

def folder_sizes():
    os.mkdir("d")
    for i in range(11):  # 11 long names of 3 slots each and the dot entries: 35 slots, two clusters
        make("d/a long name number %d.txt" % i)
    return "%d %d %d" % (os.stat("/".join(os.getcwd().split("/")[:-1])).st_size, os.stat("d").st_size,
                         os.stat(".").st_size)

# The root's and a cluster's bytes of the diskette mounted.
ROOT_BYTES, CLUSTER = int(os.environ["ROOT_BYTES"]), int(os.environ["CLUSTER_BYTES"])

# name -> (probe, what vfat gives)
CASES = {
    "fstat fchmod futimens fsync close of an unlinked file": (unlinked, "nlink 0 size 3 ok ok ok ok"),
    "an unlinked file opened again through /proc": (reopened, "abc"),
    "the same after another file was renamed over it": (renamed_over, "nlink 0 size 3 ok ok ok ok f holds new!"),
    "a new file's mode": (lambda: (make("f"), mode("f"))[1], "755"),
    "a new folder's mode": (lambda: (os.mkdir("d"), mode("d"))[1], "755"),
    "chmod 000": (lambda: chmod_file(0o000), "ok 755"),
    "chmod 444": (lambda: chmod_file(0o444), "ok 755"),
    "chmod 644": (lambda: chmod_file(0o644), "ok 755"),
    "chmod 555": (lambda: chmod_file(0o555), "ok 555"),
    "chmod 4755": (lambda: chmod_file(0o4755), "EPERM 755"),
    "chmod 1644": (lambda: chmod_file(0o1644), "EPERM 755"),
    "chmod 2755": (lambda: chmod_file(0o2755), "EPERM 755"),
    "chmod 1777": (lambda: chmod_file(0o1777), "EPERM 755"),
    "written after chmod 000": (lambda: writable_after(0o000), "abcd"),
    "root appends after chmod a-w": (lambda: writable_after(0o555), "abcd"),
    "chmod 555 of a folder": (lambda: chmod_folder(0o555), "ok 755"),
    "chmod 700 of a folder": (lambda: chmod_folder(0o700), "ok 755"),
    "chown to another user": (lambda: chown(65534, -1), "EPERM 0:0"),
    "chown to another group": (lambda: chown(-1, 65534), "EPERM 0:0"),
    "chown to the owner": (lambda: chown(0, 0), "ok 0:0"),
    "Unicode names": (lambda: names("café.txt", "Ünïcödé €.txt", "😀 smile.txt"),
                      "ok ok ok | café.txt Ünïcödé €.txt 😀 smile.txt"),
    "a name ending in a space": (lambda: created("sp ") + " " + str(os.listdir(".")), "EINVAL []"),
    "a name of three dots": (lambda: created("...") + " " + str(os.listdir(".")), "ENOENT []"),
    "a name ending in dots": (lambda: created("end..") + " " + str(os.listdir(".")), "ok ['end']"),
    "truncate to 4 GB": (lambda: truncate_to(4294967296), "EFBIG"),
    "truncate to 4 GB less a byte": (lambda: truncate_to(4294967295), "ENOSPC"),
    "pwrite at 4 GB less a byte": (lambda: pwrite_at(4294967295), "EFBIG"),
    "access and modification time": (lambda: times(1000000000, 1100000000), "999993600 1100000000"),
    "fallocate mode 0": (lambda: allocate(0, 0, 5000), "ok 5000"),
    "fallocate within the file": (lambda: allocate(0, 0, 2), "ok 3"),
    "fallocate keeping the size": (lambda: allocate(FALLOC_FL_KEEP_SIZE, 0, 5000), "ok 3"),
    "fallocate beyond the disk": (lambda: allocate(0, 0, 2000000), "ENOSPC 3"),
    # EOPNOTSUPP, which Linux numbers as ENOTSUP (Python names it so).
    "fallocate punching a hole": (lambda: allocate(FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 2), "ENOTSUP 3"),
    "listxattr": (xattrs, "[] []"),
    # vfat gives a folder the bytes of its clusters, the root those of its
    # slots: 3584 2048 1024 on the 720 KB diskette.
    "folder sizes": (folder_sizes, "%d %d %d" % (ROOT_BYTES, -(-35 * 32 // CLUSTER) * CLUSTER, CLUSTER)),
    # Last: it fills the disk.
    "a full disk keeps what fit": (full_disk, "ENOSPC close ok kept all fits True"),
}

if __name__ == "__main__":
    if sys.argv[1] == "list":
        print("\n".join(CASES))
        sys.exit(0)
    probe, want = CASES[sys.argv[1]]
    got = probe()
    if got != want:
        print("%s: got '%s', not '%s' (vfat's)" % (sys.argv[1], got, want))
        sys.exit(1)
PY

echo "== the probes, default options"
img="$work/probes.sav"
"$ZOBREL_CLI" new "$img" "${format[@]}" >/dev/null || fail "new failed"
# shellcheck disable=SC2046
export $(python3 -c 'import json, sys
g = json.load(sys.stdin)
print("ROOT_BYTES=%d CLUSTER_BYTES=%d" % (g["root_entries"] * 32, g["bytes_per_sector"] * g["sectors_per_cluster"]))' \
  < <("$ZOBREL_CLI" info "$img" --json))
mount_image "$img"
n=0
while IFS= read -r name; do
  n=$((n + 1))
  mkdir "$mnt/case$n" || fail "$name: mkdir failed"
  (cd "$mnt/case$n" && python3 "$work/probe.py" "$name") || fail "$name"
done < <(python3 "$work/probe.py" list)
unmount
sound "$img" "the probes"
# A folder chmod 555 keeps no read-only bit; a file chmod 555 has it.
"$ZOBREL_CLI" new "$work/bits.sav" "${format[@]}" >/dev/null || fail "new failed"
mount_image "$work/bits.sav"
mkdir "$mnt/d" && printf a >"$mnt/f" && chmod 555 "$mnt/d" "$mnt/f" || fail "chmod 555 of a folder and a file"
unmount
"$ZOBREL_CLI" ls "$work/bits.sav" --json >"$work/bits.json" || fail "ls --json"
bits=$(python3 -c 'import json, sys
print(" ".join("%s:%d" % (e["long_name"], e["attr"] & 1) for e in json.load(open(sys.argv[1]))["entries"]))' "$work/bits.json")
[[ "$bits" == "d:0 f:1" ]] || fail "read-only bits after chmod 555: $bits, not d:0 f:1"

echo "== mount options as vfat's"
# options | command in the mount (no '|', nor '||', in it) | what it prints
option_cases=(
  "umask=077|printf a >f; mkdir d; stat -c %a f d .|700 700 700"
  "fmask=133,dmask=022|printf a >f; mkdir d; stat -c %a f d|644 755"
  "umask=022,fmask=111|printf a >f; mkdir d; stat -c %a f d|666 755"
  "uid=65534,gid=65534|printf a >f; stat -c '%u:%g' f .|65534:65534 65534:65534"
  "showexec|printf a >a.exe; printf a >b.COM; printf a >c.bat; printf a >d.txt; printf a >e; stat -c %a a.exe b.COM c.bat d.txt e|755 755 755 644 644"
  "showexec|printf a >d.txt; chmod 755 d.txt; stat -c %a d.txt|644"
  "quiet|printf a >f; chown 65534 f && chmod 4755 f && echo quiet; stat -c '%u %a' f|quiet 0 755"
  "uid=65534|printf a >f; if ! chown 0 f 2>/dev/null; then echo refused; fi; stat -c %u f|refused 65534"
)
for row in "${option_cases[@]}"; do
  IFS='|' read -r options command want <<<"$row"
  "$ZOBREL_CLI" new "$work/options.sav" "${format[@]}" >/dev/null || fail "new failed"
  mount_image "$work/options.sav" -o "$options"
  got=$(cd "$mnt" && { eval "$command"; } 2>&1 | tr '\n' ' ' | sed 's/ $//') || true
  unmount
  rm -f "$work/options.sav"
  [[ "$got" == "$want" ]] || fail "-o $options: $command: got '$got', not '$want'"
done
status=0
"$ZOBREL_CLI" mount "$work/probes.sav" "$mnt" -o umask=8 2>/dev/null || status=$?
[[ $status == 2 ]] || fail "-o umask=8 (no octal number): exit $status, want 2"

echo "== other users"
# As nobody, where this machine lets a test switch to it.
as_nobody=()
if [[ $(id -u) == 0 ]] && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
elif [[ $(id -u) == 0 ]] && su nobody -s /bin/sh -c true 2>/dev/null; then
  as_nobody=(su nobody -s /bin/sh -c)
fi
if ((${#as_nobody[@]} == 0)); then
  echo "SKIP: other users: neither setpriv nor su can run a command as nobody here"
else
  nobody() {
    if [[ "${as_nobody[0]}" == su ]]; then "${as_nobody[@]}" "$*"; else "${as_nobody[@]}" sh -c "$*"; fi
  }
  # options | what nobody runs (no '|', nor '||', in it) | what it prints
  user_cases=(
    "|ls mnt; cat mnt/f|f hello"
    "|if ! touch mnt/new 2>/dev/null; then echo denied; fi|denied"
    "|if ! (printf x >>mnt/f) 2>/dev/null; then echo denied; fi|denied"
    "umask=077|if ! ls mnt 2>/dev/null; then echo denied; fi|denied"
    "umask=000|printf x >>mnt/f; touch mnt/new; ls mnt; cat mnt/f|f new hellox"
    "uid=65534|touch mnt/new; chmod 555 mnt/f; stat -c '%U %a' mnt/f|nobody 555"
  )
  for row in "${user_cases[@]}"; do
    IFS='|' read -r options command want <<<"$row"
    "$ZOBREL_CLI" new "$work/users.sav" "${format[@]}" >/dev/null || fail "new failed"
    if [[ -n "$options" ]]; then mount_image "$work/users.sav" -o "$options"; else mount_image "$work/users.sav"; fi
    printf 'hello' >"$mnt/f" || fail "a file for the other user"
    chmod 755 "$work"
    got=$(cd "$work" && nobody "$command" 2>&1 | tr '\n' ' ' | sed 's/ $//') || true
    unmount
    sound "$work/users.sav" "nobody: $command"
    rm -f "$work/users.sav"
    [[ "$got" == "$want" ]] || fail "nobody, -o '$options': $command: got '$got', not '$want'"
  done
fi
echo "mount: answers as Linux's vfat does"
