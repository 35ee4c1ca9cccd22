# Random file work through the mount held to a model, as fsx does: a few
# files, each a byte array here, take seeded writes (pwrite, through mmap,
# appends), truncates up and down, reads (pread and through mmap), fsync,
# close and reopen; after every step the file's size, and after every read
# the bytes, must be what the model holds. Now and then the mount is
# unmounted and mounted again, and the files must come back whole; at the
# end the image must pass check and fsck.fat.
#   mount_fsx.py --ops N [--seed S] [--files K]
# ZOBREL_CLI names the program; MOUNT_GEOMETRY, a diskette size new -f takes,
# the image's (720 KB without it). Exit 0 all held, 1 a difference (printed
# with the seed and the last steps), 77 where FUSE cannot mount.
import argparse
import mmap
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

CLI = os.environ.get("ZOBREL_CLI", "zobrel-cli")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
FORMAT = ["-f", os.environ["MOUNT_GEOMETRY"]] if os.environ.get("MOUNT_GEOMETRY") else []
LIMIT = 200 * 1024  # per file: three files fit the smallest diskette tried, 720 KB, with room to spare
PAGE = mmap.PAGESIZE


class Failed(Exception):
    pass


def run(*args, check=True):
    p = subprocess.run(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check and p.returncode != 0:
        raise Failed(f"{' '.join(args)} exited {p.returncode}: {p.stdout.decode(errors='replace')}")
    return p


def mount(image, folder):
    run(CLI, "mount", image, folder)


def unmount(folder):
    for _ in range(25):
        if subprocess.run(["fusermount3", "-u", folder], stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.2)
    raise Failed("fusermount3 -u failed")


class File:
    def __init__(self, path):
        self.path = path
        self.model = bytearray()
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def reopen(self):
        self.close()
        self.fd = os.open(self.path, os.O_RDWR)


def expect_size(f, what):
    size = os.fstat(f.fd).st_size
    if size != len(f.model):
        raise Failed(f"{what}: size {size}, the model {len(f.model)}")


def expect_bytes(f, offset, got, what):
    want = bytes(f.model[offset:offset + len(got)])
    if got != want:
        at = next(i for i in range(min(len(got), len(want)) + 1)
                  if i == len(got) or i == len(want) or got[i] != want[i])
        raise Failed(f"{what}: byte {offset + at} differs from the model "
                     f"({len(got)} read, {len(want)} expected)")


def data(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(min(n, 64))) * (n // 64 + 1)


def step(rng, f, log):
    op = rng.choice(["write", "write", "append", "mapwrite", "truncate", "read", "read", "mapread",
                     "fsync", "reopen"])
    size = len(f.model)
    if op == "write":
        offset = rng.randrange(0, min(LIMIT - 1, size + 4096))
        n = rng.randrange(1, min(LIMIT - offset, 20000) + 1)
        b = data(rng, n)[:n]
        log.append(f"{f.path}: pwrite {n} at {offset}")
        if os.pwrite(f.fd, b, offset) != n:
            raise Failed("a short write")
        if offset > size:
            f.model.extend(b"\0" * (offset - size))
        f.model[offset:offset + n] = b
    elif op == "append":
        n = rng.randrange(1, max(2, min(LIMIT - size, 5000)))
        if size + n > LIMIT:
            return
        b = data(rng, n)[:n]
        log.append(f"{f.path}: append {n}")
        a = os.open(f.path, os.O_WRONLY | os.O_APPEND)
        try:
            os.write(a, b)
        finally:
            os.close(a)
        f.model.extend(b)
    elif op == "mapwrite":
        if size == 0:
            return
        offset = rng.randrange(0, size)
        n = rng.randrange(1, min(size - offset, 8000) + 1)
        b = data(rng, n)[:n]
        log.append(f"{f.path}: mmap write {n} at {offset}")
        base = offset // PAGE * PAGE
        with mmap.mmap(f.fd, offset + n - base, offset=base) as m:
            m[offset - base:offset - base + n] = b
            m.flush()
        f.model[offset:offset + n] = b
    elif op == "truncate":
        to = rng.choice([0, rng.randrange(0, size + 1), rng.randrange(0, LIMIT)])
        log.append(f"{f.path}: truncate to {to}")
        os.ftruncate(f.fd, to)
        if to < size:
            del f.model[to:]
        else:
            f.model.extend(b"\0" * (to - size))
    elif op == "read":
        offset = rng.randrange(0, size + 100)
        n = rng.randrange(0, 30000)
        log.append(f"{f.path}: pread {n} at {offset}")
        expect_bytes(f, offset, os.pread(f.fd, n, offset), log[-1])
    elif op == "mapread":
        if size == 0:
            return
        offset = rng.randrange(0, size)
        n = rng.randrange(1, size - offset + 1)
        log.append(f"{f.path}: mmap read {n} at {offset}")
        base = offset // PAGE * PAGE
        with mmap.mmap(f.fd, offset + n - base, offset=base, access=mmap.ACCESS_READ) as m:
            expect_bytes(f, offset, bytes(m[offset - base:offset - base + n]), log[-1])
    elif op == "fsync":
        log.append(f"{f.path}: fsync")
        os.fsync(f.fd)
    else:
        log.append(f"{f.path}: close and open")
        f.reopen()
    expect_size(f, log[-1])


def whole(f, what):
    with open(f.path, "rb") as h:
        got = h.read()
    if got != bytes(f.model):
        expect_bytes(f, 0, got, what)
        raise Failed(f"{what}: {len(got)} bytes, the model {len(f.model)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ops", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--files", type=int, default=2)
    ap.add_argument("--remount-every", type=int, default=500)
    args = ap.parse_args()
    if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
        print("no FUSE here")
        return 77
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp()
    image, folder = os.path.join(work, "fsx.sav"), os.path.join(work, "m")
    os.mkdir(folder)
    log = []
    mounted = False
    files = []
    try:
        run(CLI, "new", image, *FORMAT)
        mount(image, folder)
        mounted = True
        names = ["fsx file %d.bin" % i if i % 2 else "FSX%d.BIN" % i for i in range(args.files)]
        files = [File(os.path.join(folder, n)) for n in names]
        for i in range(1, args.ops + 1):
            step(rng, rng.choice(files), log)
            if i % args.remount_every == 0 or i == args.ops:
                for f in files:
                    f.close()
                unmount(folder)
                mounted = False
                run(CLI, "check", image)
                mount(image, folder)
                mounted = True
                for f in files:
                    whole(f, f"after unmount and mount at step {i}")
                    f.reopen()
        for f in files:
            f.close()
        unmount(folder)
        mounted = False
        flat = os.path.join(work, "flat.img")
        run(CLI, "export", image, flat)
        fsck = run("fsck.fat", "-n", flat, check=False)
        if fsck.returncode != 0:
            raise Failed("fsck.fat: " + fsck.stdout.decode(errors="replace"))
        print(f"mount_fsx: seed {args.seed}, {args.ops} steps on {args.files} files held to the model")
        return 0
    except (Failed, OSError) as e:
        print(f"mount_fsx: seed {args.seed}: {e}")
        print("the last steps:\n  " + "\n  ".join(log[-15:]))
        return 1
    finally:
        for f in files:
            try:
                f.close()
            except OSError:
                pass
        if mounted:
            try:
                unmount(folder)
            except Failed:
                pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
