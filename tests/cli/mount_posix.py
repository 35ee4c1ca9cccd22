# The system calls of a file system's conformance suites (open, create,
# mkdir, rmdir, unlink, rename, link, symlink, mknod, truncate, ftruncate,
# utimensat), each case with the answer Linux's vfat gives on the same
# floppy, through zobrel-cli mount. Each case runs in a folder of its own on
# one mounted image; after all, the image is unmounted and must pass check
# and fsck.fat.
#   mount_posix.py        ZOBREL_CLI names the program; MOUNT_GEOMETRY, a
#                         diskette size new -f takes, the image's (720 KB
#                         without it)
# Exit 0 every case as vfat, 1 otherwise (each difference printed), 77 where
# FUSE cannot mount.
import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

CLI = os.environ.get("ZOBREL_CLI", "zobrel-cli")
ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")
FORMAT = ["-f", os.environ["MOUNT_GEOMETRY"]] if os.environ.get("MOUNT_GEOMETRY") else []


def touch(path, data=b""):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def ftruncate_read_only(d):
    fd = os.open(f"{d}/f", os.O_RDONLY)
    try:
        os.ftruncate(fd, 0)
    finally:
        os.close(fd)


def rename_same(d):
    os.rename(f"{d}/f", f"{d}/f")
    assert read(f"{d}/f") == b"abc", "the file changed"


def rename_over_file(d):
    os.rename(f"{d}/f", f"{d}/g")
    assert read(f"{d}/g") == b"abc" and not os.path.exists(f"{d}/f"), "not moved"


def rename_over_empty_folder(d):
    os.rename(f"{d}/a", f"{d}/e")
    assert os.path.isfile(f"{d}/e/x") and not os.path.exists(f"{d}/a"), "not moved"


def create_exclusive(d):
    os.close(os.open(f"{d}/f", os.O_CREAT | os.O_EXCL | os.O_WRONLY))


def open_truncates(d):
    os.close(os.open(f"{d}/f", os.O_WRONLY | os.O_TRUNC))
    assert os.stat(f"{d}/f").st_size == 0, "not truncated"


def longest_name(d):
    name = "n" * 255
    touch(f"{d}/{name}", b"x")
    assert name in os.listdir(d), "the 255-character name is not listed"


def utimens_even(d):
    os.utime(f"{d}/f", (1000000001, 1000000001))
    st = os.stat(f"{d}/f")
    assert st.st_mtime in (1000000000, 1000000002), f"mtime {st.st_mtime}, not on a 2-second step"


def utimens_nofollow(d):
    os.utime(f"{d}/f", ns=(1000000000 * 10**9, 1200000000 * 10**9), follow_symlinks=False)
    assert os.stat(f"{d}/f").st_mtime == 1200000000, "the stamp is not kept"


def mkdir_at_name_of_file(d):
    os.mkdir(f"{d}/F")  # the file f under another case


def create_case_variant(d):
    os.close(os.open(f"{d}/F", os.O_CREAT | os.O_EXCL | os.O_WRONLY))


def rmdir_dot(d):
    os.rmdir(f"{d}/a/.")


# (group, case, set-up, the call, the errno vfat gives, 0 when it succeeds)
# Set-up: "f" a file f holding abc, "g" a file g, "a" a folder a holding a
# file x, "e" an empty folder e.
CASES = [
    ("open", "a missing file", "", lambda d: open(f"{d}/none"), errno.ENOENT),
    ("open", "a path through a file", "f", lambda d: open(f"{d}/f/x"), errno.ENOTDIR),
    ("open", "a folder for writing", "e", lambda d: os.open(f"{d}/e", os.O_WRONLY), errno.EISDIR),
    ("open", "O_CREAT|O_EXCL of an existing file", "f", create_exclusive, errno.EEXIST),
    ("open", "O_CREAT|O_EXCL through another case", "f", create_case_variant, errno.EEXIST),
    ("open", "O_TRUNC empties the file", "f", open_truncates, 0),
    ("open", "a name of 255 characters", "", longest_name, 0),
    ("open", "a name of 256 characters", "", lambda d: touch(f"{d}/{'n' * 256}"), errno.ENAMETOOLONG),
    ("open", "a missing folder on the way", "", lambda d: touch(f"{d}/none/f"), errno.ENOENT),
    ("create", "'*' in a name", "", lambda d: touch(f"{d}/a*b"), errno.EINVAL),
    ("create", "'?' in a name", "", lambda d: touch(f"{d}/a?b"), errno.EINVAL),
    ("create", "'<' in a name", "", lambda d: touch(f"{d}/a<b"), errno.EINVAL),
    ("create", "'>' in a name", "", lambda d: touch(f"{d}/a>b"), errno.EINVAL),
    ("create", "'|' in a name", "", lambda d: touch(f"{d}/a|b"), errno.EINVAL),
    ("create", "'\"' in a name", "", lambda d: touch(f'{d}/a"b'), errno.EINVAL),
    ("create", "':' in a name", "", lambda d: touch(f"{d}/a:b"), errno.EINVAL),
    ("create", "'\\' in a name", "", lambda d: touch(f"{d}/a\\b"), errno.EINVAL),
    ("mkdir", "an existing folder", "e", lambda d: os.mkdir(f"{d}/e"), errno.EEXIST),
    ("mkdir", "the name of a file", "f", lambda d: os.mkdir(f"{d}/f"), errno.EEXIST),
    ("mkdir", "the name of a file in another case", "f", mkdir_at_name_of_file, errno.EEXIST),
    ("mkdir", "in a missing folder", "", lambda d: os.mkdir(f"{d}/none/x"), errno.ENOENT),
    ("mkdir", "below a file", "f", lambda d: os.mkdir(f"{d}/f/x"), errno.ENOTDIR),
    ("rmdir", "a folder with a file", "a", lambda d: os.rmdir(f"{d}/a"), errno.ENOTEMPTY),
    ("rmdir", "a file", "f", lambda d: os.rmdir(f"{d}/f"), errno.ENOTDIR),
    ("rmdir", "a missing folder", "", lambda d: os.rmdir(f"{d}/none"), errno.ENOENT),
    ("rmdir", "'.' of a folder", "a", rmdir_dot, errno.EINVAL),
    ("unlink", "a folder", "e", lambda d: os.unlink(f"{d}/e"), errno.EISDIR),
    ("unlink", "a missing file", "", lambda d: os.unlink(f"{d}/none"), errno.ENOENT),
    ("unlink", "a path through a file", "f", lambda d: os.unlink(f"{d}/f/x"), errno.ENOTDIR),
    ("rename", "a missing file", "", lambda d: os.rename(f"{d}/none", f"{d}/x"), errno.ENOENT),
    ("rename", "a file over a folder", "f e", lambda d: os.rename(f"{d}/f", f"{d}/e"), errno.EISDIR),
    ("rename", "a folder over a file", "f e", lambda d: os.rename(f"{d}/e", f"{d}/f"), errno.ENOTDIR),
    ("rename", "a folder over a folder with a file", "a e", lambda d: os.rename(f"{d}/e", f"{d}/a"), errno.ENOTEMPTY),
    ("rename", "a folder into itself", "a", lambda d: os.rename(f"{d}/a", f"{d}/a/b"), errno.EINVAL),
    ("rename", "into a missing folder", "f", lambda d: os.rename(f"{d}/f", f"{d}/none/f"), errno.ENOENT),
    ("rename", "a file to its own name", "f", rename_same, 0),
    ("rename", "a file over a file", "f g", rename_over_file, 0),
    ("rename", "a folder over an empty folder", "a e", rename_over_empty_folder, 0),
    ("link", "a hard link", "f", lambda d: os.link(f"{d}/f", f"{d}/l"), errno.EPERM),
    ("symlink", "a symbolic link", "f", lambda d: os.symlink("f", f"{d}/l"), errno.EPERM),
    ("mknod", "a FIFO", "", lambda d: os.mkfifo(f"{d}/p"), errno.EPERM),
    ("mknod", "a character device", "", lambda d: os.mknod(f"{d}/c", stat.S_IFCHR | 0o644, os.makedev(1, 3)), errno.EPERM),
    ("truncate", "a folder", "e", lambda d: os.truncate(f"{d}/e", 0), errno.EISDIR),
    ("truncate", "a missing file", "", lambda d: os.truncate(f"{d}/none", 0), errno.ENOENT),
    ("truncate", "to a negative size", "f", lambda d: os.truncate(f"{d}/f", -1), errno.EINVAL),
    ("ftruncate", "a descriptor open for reading", "f", ftruncate_read_only, errno.EINVAL),
    ("utimensat", "a stamp between two 2-second steps", "f", utimens_even, 0),
    ("utimensat", "a stamp kept", "f", utimens_nofollow, 0),
]


def set_up(d, what):
    os.mkdir(d)
    for item in what.split():
        if item == "f":
            touch(f"{d}/f", b"abc")
        elif item == "g":
            touch(f"{d}/g", b"ggg")
        elif item == "a":
            os.mkdir(f"{d}/a")
            touch(f"{d}/a/x", b"x")
        elif item == "e":
            os.mkdir(f"{d}/e")


def main():
    if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
        print("no FUSE here")
        return 77
    work = tempfile.mkdtemp()
    image, mnt = os.path.join(work, "posix.sav"), os.path.join(work, "m")
    os.mkdir(mnt)
    subprocess.run([CLI, "new", image] + FORMAT, env=ENV, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([CLI, "mount", image, mnt], env=ENV, check=True)
    differences = []
    try:
        for n, (group, case, setup, call, want) in enumerate(CASES):
            d = f"{mnt}/c{n}"
            set_up(d, setup)
            got, note = 0, ""
            try:
                call(d)
            except OSError as e:
                got = e.errno
            except AssertionError as e:
                got, note = -1, str(e)
            if got != want:
                said = errno.errorcode.get(got, note or str(got)) if got else "success"
                differences.append(f"{group}: {case}: {said}, vfat gives "
                                   f"{errno.errorcode[want] if want else 'success'}")
    finally:
        for _ in range(25):
            if subprocess.run(["fusermount3", "-u", mnt], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.2)
    try:
        check = subprocess.run([CLI, "check", image], env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if check.returncode != 0:
            differences.append("check after the cases: " + check.stdout.decode(errors="replace"))
        flat = os.path.join(work, "flat.img")
        subprocess.run([CLI, "export", image, flat], env=ENV, check=True, stdout=subprocess.DEVNULL)
        fsck = subprocess.run(["fsck.fat", "-n", flat], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if fsck.returncode != 0:
            differences.append("fsck.fat after the cases: " + fsck.stdout.decode(errors="replace"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in differences:
        print("DIFFERS " + line)
    print(f"mount_posix: {len(CASES)} cases, {len(differences)} differ from vfat")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
