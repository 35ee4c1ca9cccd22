#!/usr/bin/env python3
"""Seeded random damages of a peer-made volume, judged by fsck.fat and check.

usage: check_sweep.py FLAT WORK COUNT SEED [--repair] [--keep DIR]
       check_sweep.py FLAT WORK --fixtures FILE [--repair]

The volume's geometry is read from FLAT's boot sector: a 720 KB volume
becomes a record image through savconv, any other through zobrel-cli import
(and back through zobrel-cli export).

Each damage changes a few bytes of the flat volume FLAT (table entries in
both copies or in the second only, root slots, bytes of a subdirectory).
Whenever `fsck.fat -n` reports a problem, `zobrel-cli check` must exit 1,
and every line check prints, in text and --json, must be UTF-8.

With --repair, `zobrel-cli check --repair --salvage` runs on the damaged
image too: afterwards both fsck.fat -n and check must be clean, and every
file that `fsck.fat -a` keeps on the same damaged volume must read back
through mtools from the repaired one with at least the bytes fsck.fat kept.
Some seeds instead damage only the table's hold on a folder (its first
cluster freed, marked bad, or claimed by a file's chain) while the cluster
still holds the folder: their recipe ends in "intact", and every file of
the undamaged volume must then read back from the repair byte for byte.

A failing damage is written to DIR (--keep) as its recipe, the line to add
to the fixture file; --fixtures replays such recipes (NAME: CHANGE; ...).
Exits 1 when any damage failed.
"""
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys

# The 720 KB layout until set_geometry reads the volume's own.
SECTOR = 512
FAT1 = 1 * SECTOR
FAT2 = 4 * SECTOR
ROOT = 7 * SECTOR
DATA = 14 * SECTOR
CLUSTER = 2 * SECTOR
LAST = 714          # the last data cluster
ROOT_SLOTS = 112
FLAT_720K = True    # savconv converts; else zobrel-cli import and export


def set_geometry(img):
    """Places of the volume from its boot sector's parameter block."""
    global SECTOR, FAT1, FAT2, ROOT, DATA, CLUSTER, LAST, ROOT_SLOTS, FLAT_720K
    bps, spc, reserved, fats, root, total, media, fat_sectors = struct.unpack_from("<HBHBHHBH", img, 11)
    SECTOR = bps
    FAT1 = reserved * bps
    FAT2 = FAT1 + fat_sectors * bps
    ROOT = FAT1 + fats * fat_sectors * bps
    ROOT_SLOTS = root
    DATA = ROOT + root * 32
    CLUSTER = spc * bps
    LAST = (total * bps - DATA) // CLUSTER + 1
    FLAT_720K = len(img) == 737280 and (bps, spc, root, total, media) == (512, 2, 112, 1440, 0xF9)

CLI = os.environ["ZOBREL_CLI"]
SAVCONV = os.environ["SAVCONV"]
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC", LC_ALL="C")


def fat_get(img, base, c):
    at = base + c * 3 // 2
    v = img[at] | img[at + 1] << 8
    return v >> 4 if c & 1 else v & 0xFFF


def fat_set(img, base, c, value):
    at = base + c * 3 // 2
    v = img[at] | img[at + 1] << 8
    v = (v & 0x000F) | value << 4 if c & 1 else (v & 0xF000) | value
    img[at], img[at + 1] = v & 0xFF, v >> 8


def used_clusters(img):
    return [c for c in range(2, LAST + 1) if fat_get(img, FAT1, c) != 0]


def subdirectory_clusters(img):
    """First clusters of the root's subdirectories (attribute 0x10, not long-name slots)."""
    found = []
    for i in range(ROOT_SLOTS):
        s = img[ROOT + 32 * i:ROOT + 32 * i + 32]
        if s[0] == 0:
            break
        if s[0] == 0xE5 or s[11] == 0x0F or not s[11] & 0x10:
            continue
        c = s[26] | s[27] << 8
        if 2 <= c <= LAST:
            found.append(c)
    return found


def live_slots(img):
    n = 0
    while n < ROOT_SLOTS and img[ROOT + 32 * n] != 0:
        n += 1
    return n


TABLE_VALUES = ["zero", "end", "bad", "reserved", "one", "used", "any", "self"]
# Slot fields worth aiming at: name, extension, attribute, first cluster, size, long-name order and checksum.
SLOT_OFFSETS = [0, 1, 5, 7, 8, 10, 11, 12, 13, 26, 27, 28, 29, 30, 31]
BYTE_VALUES = [0x00, 0x01, 0x05, 0x08, 0x0F, 0x10, 0x20, 0x2E, 0x40, 0x41, 0x61, 0x7F, 0x81, 0xE5, 0xFF]


def damage(img, rng):
    """Changes img in 1-3 places; returns the recipe, one line per change."""
    recipe = []
    used = used_clusters(img)
    subdirs = subdirectory_clusters(img)
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(["table", "table", "second-table", "root", "root", "subdirectory"])
        if kind in ("table", "second-table"):
            c = rng.choice(used + [rng.randint(0, LAST), rng.randint(2, 60)])
            what = rng.choice(TABLE_VALUES)
            value = {"zero": 0, "end": 0xFFF, "bad": 0xFF7, "reserved": rng.randint(0xFF0, 0xFF6), "one": 1,
                     "used": rng.choice(used), "any": rng.randint(0, 0xFFF), "self": c}[what]
            bases = [FAT2] if kind == "second-table" else [FAT1, FAT2]
            for base in bases:
                fat_set(img, base, c, value)
            recipe.append("%s %d %03X" % (kind, c, value))
        elif kind == "root":
            slot = rng.randrange(max(1, live_slots(img) + 1))
            at = ROOT + 32 * slot + rng.choice(SLOT_OFFSETS)
            value = rng.choice(BYTE_VALUES + [rng.randrange(256)])
            img[at] = value
            recipe.append("byte %d %02X" % (at, value))
        elif subdirs:
            c = rng.choice(subdirs)
            at = DATA + (c - 2) * CLUSTER + 32 * rng.randrange(8) + rng.choice(SLOT_OFFSETS)
            value = rng.choice(BYTE_VALUES + [rng.randrange(256)])
            img[at] = value
            recipe.append("byte %d %02X" % (at, value))
    return recipe


def folder_damage(img, rng):
    """The table loses a folder its cluster still holds: the first cluster
    freed, marked bad, or claimed by the end of a file's chain."""
    c = rng.choice(subdirectory_clusters(img))
    ends = [x for x in used_clusters(img) if x != c and fat_get(img, FAT1, x) >= 0xFF8]
    how = rng.choice(["free", "bad", "claimed"])
    at, value = (c, 0) if how == "free" else (c, 0xFF7) if how == "bad" else (rng.choice(ends), c)
    for base in [FAT1, FAT2]:
        fat_set(img, base, at, value)
    return ["table %d %03X" % (at, value), "intact"]


def apply_recipe(img, recipe):
    for change in recipe:
        words = change.split()
        if words[0] == "intact":
            continue
        if words[0] == "byte":
            img[int(words[1])] = int(words[2], 16)
        else:
            for base in [FAT2] if words[0] == "second-table" else [FAT1, FAT2]:
                fat_set(img, base, int(words[1]), int(words[2], 16))


def to_sav(flat, sav):
    if FLAT_720K:
        subprocess.run([SAVCONV, "to-sav", flat, sav], check=True)
    else:
        subprocess.run([CLI, "import", "--force", flat, sav], check=True)


def to_flat(sav, flat):
    if FLAT_720K:
        subprocess.run([SAVCONV, "to-flat", sav, flat], check=True)
    else:
        subprocess.run([CLI, "export", "--force", sav, flat], check=True)


def run(args, **kw):
    return subprocess.run(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def fsck(flat, mode="-n"):
    r = run(["fsck.fat", mode, flat])
    return r.returncode, r.stdout.decode("latin-1")


def utf8_or_none(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def mtools_files(flat):
    """{path: bytes} of every file mtools copies out of the volume (one mcopy -s)."""
    out = flat + ".files"
    os.mkdir(out)
    subprocess.run(["mcopy", "-s", "-n", "-i", flat, "::*", out], env=ENV, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    files = {}
    # A directory that names its parent makes mcopy copy round and round: the volume has three levels.
    for folder, folders, names in os.walk(out):
        if os.path.relpath(folder, out).count(os.sep) >= 3:
            folders[:] = []
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, out)] = f.read()
    subprocess.run(["rm", "-rf", out])
    return files


def kept_in_clusters(data, flat):
    """True when every cluster-sized piece of data lies in an allocated cluster of flat."""
    img = open(flat, "rb").read()
    held = set()
    for c in range(2, LAST + 1):
        if fat_get(img, FAT1, c) != 0:
            held.add(img[DATA + (c - 2) * CLUSTER:DATA + (c - 1) * CLUSTER])
    for at in range(0, len(data), CLUSTER):
        piece = data[at:at + CLUSTER]
        if piece.strip(b"\0") and not any(h[:len(piece)] == piece for h in held):
            return False
    return True


def only_byte_wise_names(fsck_text):
    """True when fsck.fat's only complaints are names whose double-byte
    characters end in 5C or 7C, which it reads byte by byte as \\ or |."""
    problems = [l for l in fsck_text.splitlines()[1:]
                if l.strip() and not l.startswith("/") and "Leaving" not in l and "clusters" not in l
                and not l.strip().startswith(("Auto-renaming", "Renamed to"))]
    if not problems:
        return False
    names = re.findall(r"Bad short file name \((.*)\)\.", fsck_text)
    return len(names) == len(problems) and all(re.search(r"\\[23][0-7][0-7][|\\]", n) for n in names)


def judge(flat_bytes, name, work, repair, base=None):
    """Problems found with one damaged volume, as text lines; empty when it passes."""
    problems = []
    flat = os.path.join(work, name + ".img")
    sav = os.path.join(work, name + ".sav")
    with open(flat, "wb") as f:
        f.write(flat_bytes)
    fsck_rc, fsck_text = fsck(flat)
    to_sav(flat, sav)
    text = run([CLI, "check", sav])
    js = run([CLI, "check", "--json", sav])
    for what, r in (("text", text), ("--json", js)):
        if utf8_or_none(r.stdout) is None:
            problems.append("check %s prints bytes that are not UTF-8" % what)
    if utf8_or_none(js.stdout) is not None:
        try:
            json.loads(js.stdout)
        except ValueError:
            problems.append("check --json prints no JSON")
    if fsck_rc != 0 and text.returncode != 1:
        problems.append("fsck.fat -n reports problems, check exits %d:\n%s" % (text.returncode, fsck_text))
    if text.returncode not in (0, 1):
        problems.append("check exits %d" % text.returncode)
    stats = {"fsck": fsck_rc != 0, "check": text.returncode == 1, "repaired": False, "fsck-a-left": False}
    if repair and problems == []:
        problems += judge_repair(flat, sav, work, name, stats, base)
    for p in (flat, sav, sav + ".bak"):
        if os.path.exists(p):
            os.remove(p)
    return problems, stats


def judge_repair(flat, sav, work, name, stats, base):
    problems = []
    kept = os.path.join(work, name + ".fsck-a.img")
    shutil.copyfile(flat, kept)
    run(["fsck.fat", "-a", kept])
    r = run([CLI, "check", "--repair", "--salvage", "--no-backup", sav])
    out = r.stdout.decode("utf-8", "replace")
    stats["repaired"] = r.returncode == 1
    if r.returncode not in (0, 1):
        problems.append("check --repair exits %d:\n%s" % (r.returncode, out))
        return problems
    if r.returncode == 0 and stats["check"]:
        problems.append("check --repair exits 0 on a volume check finds damage in")
    after = run([CLI, "check", sav])
    if after.returncode != 0:
        problems.append("check after the repair:\n%s\nthe repair:\n%s" % (after.stdout.decode("utf-8", "replace"), out))
    repaired = os.path.join(work, name + ".repaired.img")
    to_flat(sav, repaired)
    rc, text = fsck(repaired)
    # Where fsck.fat -a cannot set the volume right itself (a file's bytes
    # taken for a directory: "Not dropping it in auto-mode"), its word on ours is no measure.
    fsck_fixes_it = fsck(kept)[0] == 0
    stats["fsck-a-left"] = not fsck_fixes_it
    if rc != 0 and fsck_fixes_it and not only_byte_wise_names(text):
        problems.append("fsck.fat -n after the repair:\n%s\nthe repair:\n%s" % (text, out))
    theirs, ours = mtools_files(kept), mtools_files(repaired)
    if base is not None:
        whole = os.path.join(work, name + ".undamaged.img")
        with open(whole, "wb") as f:
            f.write(base)
        for path, data in mtools_files(whole).items():
            if ours.get(path) != data:
                problems.append("%s: the repair of a folder the table lost does not keep the file\nthe repair:\n%s"
                                % (path, out))
        os.remove(whole)
    ours_by_content = {}
    for path, data in ours.items():
        ours_by_content.setdefault(len(data), []).append(data)
    for path, data in theirs.items():
        # fsck.fat may rename what we rename otherwise (and .CHK numbering differs): same path first, then any file.
        mine = ours.get(path)
        if mine is not None and mine[:len(data)] == data:
            continue
        if any(len(d) >= len(data) and d[:len(data)] == data for d in ours.values()):
            continue
        if not data.strip(b"\0"):
            continue  # fsck.fat keeps zeros we may have freed: nothing of a file is lost
        if path.endswith(".REC") and kept_in_clusters(data, repaired):
            continue  # a directory or chain fsck.fat turned into a file: its clusters are kept here
        problems.append("%s: fsck.fat -a keeps %d bytes the repair lost\nthe repair:\n%s" % (path, len(data), out))
    for p in (kept, repaired):
        os.remove(p)
    return problems


def main():
    args = sys.argv[1:]
    repair = "--repair" in args
    args = [a for a in args if a != "--repair"]
    options = {}
    for option in ("--keep", "--fixtures"):
        if option in args:
            at = args.index(option)
            options[option] = args[at + 1]
            del args[at:at + 2]
    flat, work = args[0], args[1]
    base = open(flat, "rb").read()
    set_geometry(base)
    damages = []  # (name, recipe, damaged image)
    if "--fixtures" in options:
        for line in open(options["--fixtures"]):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, changes = line.split(":", 1)
            recipe = [c.strip() for c in changes.split(";")]
            img = bytearray(base)
            apply_recipe(img, recipe)
            damages.append((name, recipe, img))
        print("check sweep: %d kept damages%s" % (len(damages), ", with repairs" if repair else ""))
    else:
        count, seed = int(args[2]), int(args[3])
        print("check sweep: %d damages from seed %d%s" % (count, seed, ", with repairs" if repair else ""))
        for s in range(seed, seed + count):
            img = bytearray(base)
            # One seed in twelve damages the table's hold on a folder alone; the others are as they were.
            folder = random.Random(s * 7919).random() < 1 / 12
            damages.append(("seed-%d" % s, (folder_damage if folder else damage)(img, random.Random(s)), img))
    failed = fsck_found = agreed = repaired = left = 0
    for name, recipe, img in damages:
        problems, stats = judge(bytes(img), name, work, repair, base if "intact" in recipe else None)
        fsck_found += stats["fsck"]
        agreed += stats["fsck"] == stats["check"]
        repaired += stats["repaired"]
        left += stats["fsck-a-left"]
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(recipe)))
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
            if "--keep" in options:
                os.makedirs(options["--keep"], exist_ok=True)
                with open(os.path.join(options["--keep"], name + ".txt"), "w") as f:
                    f.write("%s: %s\n" % (name, "; ".join(recipe)))
    print("damages tried: %d; fsck.fat found problems in %d; check agreed on %d; repaired %d%s; failed %d"
          % (len(damages), fsck_found, agreed, repaired,
             " (fsck.fat -a left problems in %d)" % left if repair else "", failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
