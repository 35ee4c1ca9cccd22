# The driver of tests/cli/model.py: runs zobrel-cli step by step, reads the
# image back apart from it (the flat export, read here and by mtools and
# fsck.fat) and holds every step to the model.  Run it through model.py.
import argparse
import hashlib
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import model as M

CLI = os.environ.get("ZOBREL_CLI", "zobrel-cli")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", TZ="UTC")
ENV.pop("MTOOLSRC", None)


# --- Source files: their content follows from their path, so that a
# reproduction can make them again with one line each.

def content(rel):
    m = re.match(r"fill(\d+)/", rel)
    size = int(m.group(1)) if m else [0, 1, 100, 511, 512, 1024, 1500, 3000, 9000, 20000][int(rel[1])]
    if size == 0:
        return b""
    line = (rel.replace("'", "") + "\n").encode()
    return (line * (size // len(line) + 1))[:size]


TREES = {  # host folders for put -r: the files below tree{k}/
    "proj": ["readme.txt", "Sub Dir/x1.txt", "Sub Dir/日本語.txt", "Sub Dir/deeper/LONGFI~1.TXT"],
    "docs": ["a.txt", "n.txt", "Long File Name.txt"],
}


def source_paths(steps):
    out = set()
    for st in steps:
        for a in st["argv"]:
            if a.startswith("../src/") and "missing" not in a:
                out.add(a[len("../src/"):].rstrip("/"))
    return sorted(out)


def make_sources(root, rels):
    src = {}
    for rel in rels:
        top = rel.split("/")[0]
        if top.startswith("tree"):
            name = rel.split("/", 1)[1]
            for f in TREES[name]:
                parts = f"{rel}/{f}".split("/")
                for i in range(1, len(parts)):
                    src["/".join(parts[:i])] = None
                src[f"{rel}/{f}"] = content("v3" + f"{rel}/{f}")
            src[top] = None
            continue
        src[top] = None
        src[rel] = content(rel)
    for rel, data in src.items():
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    return src


def source_lines(src):
    lines = []
    for rel, data in sorted(src.items()):
        if data is None:
            lines.append(f"mkdir -p {shlex.quote('../src/' + rel)}")
        else:
            key = rel if not rel.startswith("tree") else "v3" + rel
            line = key.replace("'", "")
            lines.append(f"yes {shlex.quote(line)} | head -c {len(data)} > {shlex.quote('../src/' + rel)}")
    return lines


# --- Reading the flat export, apart from the program.

def read_flat(path):
    """The tree of a flat 720 KB FAT12 image: {'label', 'free', 'root'} where
    each entry is a dict(name, alias, lfn, is_dir, attrs, data, slot, clusters)."""
    img = open(path, "rb").read()
    bps, spc, res, nfats, nroot, _, _, spf = struct.unpack_from("<HBHBHHBH", img, 11)
    fat = img[res * bps:(res + spf) * bps]
    root_at = (res + nfats * spf) * bps
    data_at = root_at + nroot * 32
    csize = bps * spc
    ncl = (len(img) - data_at) // csize + 2

    def entry(n):
        v = fat[n * 3 // 2] | fat[n * 3 // 2 + 1] << 8
        return v >> 4 if n & 1 else v & 0xFFF

    def chain(c):
        out = []
        while 2 <= c < 0xFF0 and len(out) < ncl:
            out.append(c)
            c = entry(c)
        return out

    def read_dir(raw, depth):
        entries, lfn, label = [], {}, None
        for i in range(len(raw) // 32):
            e = raw[i * 32:(i + 1) * 32]
            if e[0] == 0:
                break
            if e[0] == 0xE5:
                lfn = {}
                continue
            if e[11] == 0x0F:
                seq = e[0] & 0x1F
                lfn[seq] = (e[13], (e[1:11] + e[14:26] + e[28:32]))
                continue
            base, ext = e[0:8], e[8:11]
            if base[0] == 5:
                base = b"\xe5" + base[1:]
            short = base.rstrip(b" ").decode("cp932", "replace")
            sext = ext.rstrip(b" ").decode("cp932", "replace")
            if e[12] & 0x08:
                short = M.lower(short)
            if e[12] & 0x10:
                sext = M.lower(sext)
            alias = short + ("." + sext if sext else "")
            summ = 0
            for b in e[0:11]:
                summ = ((summ >> 1) | (summ << 7 & 0x80)) + b & 0xFF
            name = None
            if lfn and all(lfn.get(k, (None,))[0] == summ for k in range(1, len(lfn) + 1)):
                units = b"".join(lfn[k][1] for k in range(1, len(lfn) + 1)).decode("utf-16-le", "replace")
                name = units.split("\0")[0]
            lfn = {}
            if e[11] & 0x08:
                label = (e[0:11].decode("cp932", "replace")).rstrip(" ")
                continue
            if alias in (".", ".."):
                continue
            cl, size = struct.unpack_from("<H", e, 26)[0], struct.unpack_from("<I", e, 28)[0]
            clusters = chain(cl)
            body = b"".join(img[data_at + (c - 2) * csize:data_at + (c - 1) * csize] for c in clusters)
            node = {"name": name or alias, "alias": alias, "lfn": name is not None, "slot": i,
                    "is_dir": bool(e[11] & 0x10), "attrs": {k: bool(e[11] & b) for k, b in
                                                           (("R", 1), ("H", 2), ("S", 4), ("A", 32))},
                    "clusters": clusters, "data": b"" if e[11] & 0x10 else body[:size]}
            if node["is_dir"]:
                node["children"] = read_dir(body, depth + 1)[0] if depth < 200 else []
            entries.append(node)
        return entries, label

    root, label = read_dir(img[root_at:data_at], 0)
    free = sum(1 for c in range(2, ncl) if entry(c) == 0) * csize
    return {"root": root, "label": label, "free": free}


def host_snapshot(root):
    out = {}
    for dp, dns, fns in os.walk(root):
        rel = os.path.relpath(dp, root)
        for d in dns:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in fns:
            with open(os.path.join(dp, f), "rb") as fh:
                out[os.path.normpath(os.path.join(rel, f))] = fh.read()
    return out


def sha(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except FileNotFoundError:
        return None


def compare(folder, entries, path, adopt, errs, names_only=False):
    """Holds the image's entries of one folder to the model's; with adopt,
    the model takes the aliases, slots and the bits it left open. With
    names_only, the names and bits of this folder alone (a damaged table may
    misread bytes and subfolders)."""
    left = list(entries)
    pending = []
    for node in folder.children:
        if node.name is None:
            pending.append(node)
            continue
        hit = [e for e in left if e["name"] == node.name]
        if not hit:
            errs.append(f"{path}{node.name}: missing from the image")
            continue
        left.remove(hit[0])
        match_one(node, hit[0], path, adopt, errs, names_only)
    for node in pending:
        hit = [e for e in left if not e["lfn"] and M.short_name_ok(e["alias"], node.short_basis)]
        if not hit:
            errs.append(f"{path}: no 8.3 name made from {node.short_basis}")
            continue
        left.remove(hit[0])
        if adopt:
            node.name = hit[0]["name"]
        match_one(node, hit[0], path, adopt, errs, names_only)
    for e in left:
        errs.append(f"{path}{e['name']}: in the image, not in the model")
    aliases = [M.lower(e["alias"]) for e in entries]
    if len(set(aliases)) != len(aliases):
        errs.append(f"{path}: two entries of one 8.3 name")


def match_one(node, e, path, adopt, errs, names_only=False):
    where = f"{path}{node.name}"
    if node.is_dir != e["is_dir"]:
        errs.append(f"{where}: folder/file differ")
        return
    if not node.is_dir and not names_only and node.data != e["data"]:
        errs.append(f"{where}: bytes differ ({len(e['data'])} in the image, {len(node.data)} in the model)")
    for k in "RHSA":
        if node.attrs[k] is not None and node.attrs[k] != e["attrs"][k]:
            errs.append(f"{where}: attribute {k} is {'set' if e['attrs'][k] else 'clear'}")
    if not node.fresh and node.alias and node.alias != e["alias"]:
        errs.append(f"{where}: 8.3 name changed from {node.alias} to {e['alias']}")
    if node.fresh and M.plain_83(node.name) and e["alias"] != node.name:
        errs.append(f"{where}: stored as {e['alias']}, not as its own 8.3 name")
    if node.fresh and e["alias"].split(".")[0] in M.DEVICES:
        errs.append(f"{where}: 8.3 name {e['alias']} is a device name")
    if adopt:
        node.alias, node.slot, node.fresh = e["alias"], e["slot"], False
        for k in "RHSA":
            node.attrs[k] = e["attrs"][k]
    if node.is_dir and not names_only:
        compare(node, e["children"], where + "/", adopt, errs)


def all_files(node, path=""):
    for c in node.children:
        p = f"{path}/{c.name}"
        if c.is_dir:
            yield from all_files(c, p)
        else:
            yield p, c


# --- Running one sequence of steps.

class Run:
    def __init__(self, steps, keep=False):
        self.dir = tempfile.mkdtemp(prefix="zobrel-model-")
        self.host = os.path.join(self.dir, "host")
        os.makedirs(os.path.join(self.host, "out"))
        self.img = os.path.join(self.dir, "img.sav")
        self.flat = os.path.join(self.dir, "flat.img")
        self.src = make_sources(os.path.join(self.dir, "src"), source_paths(steps))
        self.state = M.State()
        self.state.host = host_snapshot(self.host)
        self.guarded = []   # (path, clusters, bytes) of files on a damaged table
        self.damaged_sha = None   # the table's records as the damage left them
        self.mcopy_known = self.mcopy_odd = set()   # files mcopy reads otherwise, found before

    def resync(self):
        """After a finding the model takes the image and host folder as they are."""
        self.state.host = host_snapshot(self.host)
        self.guarded = []   # a damaged table's files, once written over, are judged no more
        for _, node in all_files(self.state.root):
            node.guard = None
        if not self.state.exists or self.state.damage or self.cli(["export", "--force", "../img.sav", "../flat.img"])[0]:
            return
        flat = read_flat(self.flat)
        def build(folder, entries):
            folder.children = []
            for e in entries:
                n = M.Node(e["name"], e["is_dir"], e["data"])
                n.alias, n.slot, n.fresh, n.attrs = e["alias"], e["slot"], False, dict(e["attrs"])
                folder.children.append(n)
                if n.is_dir:
                    build(n, e["children"])
        build(self.state.root, flat["root"])
        self.state.label, self.state.free = M.upper(flat["label"] or "") or None, flat["free"]
        self.judges(self.state)
        self.mcopy_known = set(self.mcopy_odd)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def cli(self, argv, stdin=None):
        p = subprocess.run([CLI] + argv, cwd=self.host, input=stdin or b"", capture_output=True,
                           env=ENV, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def readback(self, st, adopt):
        """Errors of the image against st; st takes what the model leaves open."""
        if os.path.exists(self.flat):
            os.remove(self.flat)
        rc, _, err = self.cli(["export", "../img.sav", "../flat.img"])
        if rc != 0:
            return [f"export failed: {err.decode(errors='replace').strip()}"]
        flat = read_flat(self.flat)
        errs = []
        compare(st.root, flat["root"], "/", adopt, errs)
        if st.label is not None and M.upper(flat["label"] or "") != st.label:
            errs.append(f"label is {flat['label']!r}, the model says {st.label!r}")
        if adopt:
            st.free = flat["free"]
        errs += self.judges(st)
        return errs

    def root_names(self, st):
        """The root's names and bits against st, adopting its aliases: on a
        damaged table, what tells apart outcomes that leave the host alike."""
        if os.path.exists(self.flat):
            os.remove(self.flat)
        rc, _, err = self.cli(["export", "../img.sav", "../flat.img"])
        if rc != 0:
            return [f"export failed: {err.decode(errors='replace').strip()}"]
        errs = []
        compare(st.root, read_flat(self.flat)["root"], "/", True, errs, names_only=True)
        return errs

    def judges(self, st):
        errs = []
        rc, out, _ = self.cli(["check", "../img.sav"])
        if rc != 0:
            errs.append("zobrel-cli check: " + out.decode(errors="replace").strip().splitlines()[-1])
        p = subprocess.run(["fsck.fat", "-n", self.flat], capture_output=True, env=ENV)
        if p.returncode != 0:
            errs.append("fsck.fat -n: " + " / ".join(p.stdout.decode(errors="replace").splitlines()[1:4]))
        tmp = os.path.join(self.dir, "mcopy")
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        p = subprocess.run(["mcopy", "-s", "-n", "-i", self.flat, "::/*", tmp], capture_output=True, env=ENV)
        mine = {}
        for path, node in all_files(st.root):
            mine[path.lstrip("/")] = node.data
        theirs = {k: v for k, v in host_snapshot(tmp).items() if v is not None}
        for k in list(mine):
            # mcopy may write a character outside the BMP (a surrogate pair) as _ or __
            for alt in (re.sub("[\U00010000-\U0010FFFF]", "__", k), re.sub("[\U00010000-\U0010FFFF]", "_", k)):
                if alt != k and alt in theirs and alt not in mine:
                    theirs[k] = theirs.pop(alt)
        odd = {k for k in set(mine) | set(theirs) if k.isascii() and mine.get(k) != theirs.get(k)}
        for k in sorted(odd - self.mcopy_known):
            errs.append(f"mcopy reads {k!r} otherwise" + ("" if k in theirs else " (absent)"))
            break
        self.mcopy_odd = odd
        return errs

    def guard_check(self):
        if os.path.exists(self.flat):
            os.remove(self.flat)
        self.cli(["export", "../img.sav", "../flat.img"])
        errs = []
        img = open(self.flat, "rb").read() if os.path.exists(self.flat) else b""
        files = dict(all_files(self.state.root))
        written = table_records(self.img) != self.damaged_sha
        for path, node in files.items():
            if node.guard:   # a file there since the damage, never replaced: its clusters hold it still
                body = b"".join(img[14 * 512 + (c - 2) * 1024:14 * 512 + (c - 1) * 1024] for c in node.guard)
                if body[:len(node.data)] != node.data:
                    errs.append(f"{path}: its clusters were written over")
                # once the image was written, both table copies hold them again
                for copy in (1, 2) if written and len(img) >= 14 * 512 else ():
                    fat = img[(1 + 3 * (copy - 1)) * 512:(4 + 3 * (copy - 1)) * 512]
                    free = [c for c in node.guard
                            if ((fat[c * 3 // 2] | fat[c * 3 // 2 + 1] << 8) >> (4 if c & 1 else 0)) & 0xFFF == 0]
                    if free:
                        errs.append(f"{path}: cluster {free[0]} free in table copy {copy} after a write")
                        break
        for path, node in files.items():
            rc, out, _ = self.cli(["cat", "../img.sav", path])
            if rc == 0 and out != node.data:
                errs.append(f"cat {path}: other bytes")
        return errs

    def step(self, st):
        """Runs one step; returns a list of finding lines (empty: as the model says)."""
        argv = st["argv"]
        if argv[0].startswith("@"):
            return self.special(argv)
        before, host_before = sha(self.img), host_snapshot(self.host)
        if "want" in st:
            st = dict(st, sha=sha(os.path.join(self.host, argv[1])))
        rc, out, err = self.cli(argv, st.get("stdin"))
        errs = []
        text = err.decode(errors="replace")
        if any(ord(c) < 32 and c not in "\n\t" for c in text):
            errs.append("a control byte printed raw on standard error")
        if any(line and not line.startswith(("zobrel-cli:", "Try '")) for line in text.splitlines()):
            errs.append("a line on standard error without zobrel-cli:")
        for want in st.get("stderr_has", []):
            if rc != 0 and want not in text:
                errs.append(f"the message does not name {want!r}")
        for unwanted in st.get("stderr_not", []):
            if unwanted in text:
                errs.append(f"the message says {unwanted!r}")
        if "want" in st:
            errs += self.want(st, rc, out, text, before)
            return self.fail(argv, rc, err, errs) if errs else []
        # Chains that cross, as the image holds them now (a damaged table
        # can make them): every change is refused.
        self.state.crossed = self.state.exists and chains_cross(self.img)
        outcomes = M.expect(self.state, argv, self.src, st.get("stdin"))
        unchanged = sha(self.img) == before and host_snapshot(self.host) == host_before
        damaged = self.state.damage is not None
        if rc == 0:
            dones = [o for o in outcomes if o.kind == "done"]
            if not dones:
                errs.append("exit 0, but the model refuses: " + "; ".join(o.why for o in outcomes))
            else:
                errs += self.pick(dones, out, damaged)
        else:
            if rc not in (1, 2):
                errs.append(f"exit status {rc}")
            if argv[0] in M.CHANGING and out:
                errs.append("standard output written by a command that failed")
            if unchanged and any(o.kind == "refused" for o in outcomes):
                pass
            elif unchanged and any(o.kind == "partial" and self.same(o.state) for o in outcomes):
                pass
            elif unchanged:
                errs.append("refused what the model says must be done")
            else:
                parts = [o for o in outcomes if o.kind == "partial"]
                what = "the image" if sha(self.img) != before else "the host folder"
                errs += self.pick(parts, None, damaged) if parts else [
                    f"failed, but changed {what} (the model: " + ("refuse, nothing changed)" if
                                                                  any(o.kind == "refused" for o in outcomes) else "all done)")]
        return self.fail(argv, rc, err, errs) if errs else []

    def same(self, st):
        return self.readback_ok(st) == []

    def readback_ok(self, st):
        trial = st.clone()
        errs = self.readback(trial, True) if st.exists and st.damage is None else []
        if host_snapshot(self.host) != st.host:
            errs.append(host_diff(host_snapshot(self.host), st.host))
        return errs

    def pick(self, outcomes, out, damaged):
        """Adopts the first outcome the program's result agrees with."""
        first = None
        for o in outcomes:
            if out is not None and o.stdout is not None and out != o.stdout:
                first = first or [f"standard output differs ({len(out)} bytes, the model {len(o.stdout)})"]
                continue
            trial = o.state.clone()
            errs = []
            if trial.exists and not damaged:
                errs = self.readback(trial, True)
            elif trial.exists and trial.damage in ("absent", "differ"):
                errs = self.root_names(trial)
            snap = host_snapshot(self.host)
            if snap != trial.host:
                errs.append(host_diff(snap, trial.host))
            if not errs and damaged and trial.damage in ("absent", "differ"):
                saved, self.state = self.state, trial
                errs = self.guard_check()
                self.state = saved
            if not errs:
                self.state = trial
                return []
            first = first or errs
        return first

    def fail(self, argv, rc, err, errs):
        return [f"{shlex.join(['zobrel-cli'] + argv)}  (exit {rc}: {err.decode(errors='replace').strip()[:200]})"] + \
            ["  " + e for e in errs[:6]]

    def want(self, st, rc, out, text, before):
        """Steps judged by a fixed rule instead of the model."""
        w = st["want"]
        errs = []
        if w == "refused-hint-import":
            target = os.path.join(self.host, st["argv"][1])
            if rc == 0:
                errs.append("exit 0 on what is no image")
            if sha(target) != st["sha"]:
                errs.append("the file was changed")
            if "import" not in text:
                errs.append("no hint to import")
        elif w == "ok" and rc != 0:
            errs.append("refused")
        elif w == "info":
            flat = os.path.join(self.dir, "flat.img")
            self.cli(["export", "--force", "../img.sav", "../flat.img"])
            serial = struct.unpack_from("<I", open(flat, "rb").read(), 39)[0]
            s = f"{serial >> 16:04X}-{serial & 0xFFFF:04X}"
            o = out.decode(errors="replace")
            if s not in o.upper():
                errs.append(f"info does not show the serial number {s}")
            if not all(re.search(rf"\b{n}\b", o) for n in (512, 2, 1440, 112)):
                errs.append("info does not show the geometry (512 bytes a sector, 2 a cluster, 1440 sectors, 112 root entries)")
        return errs

    def special(self, argv):
        kind = argv[0]
        if kind == "@damage":
            return self.damage(argv[1])
        if kind == "@write":
            with open(os.path.join(self.host, argv[1]), "wb") as f:
                f.write(argv[2].encode())
            return []
        if kind == "@export":
            self.cli(["export", "--force", "../img.sav", argv[1]])
            return []
        return [f"unknown step {kind}"]

    def damage(self, how):
        errs = self.readback(self.state, True) if how in ("absent", "differ") and self.state.exists else []
        if how in ("absent", "differ") and os.path.exists(self.flat):
            flat = read_flat(self.flat)
            def walk(entries, path):
                for e in entries:
                    p = f"{path}/{e['name']}"
                    if e["is_dir"]:
                        walk(e["children"], p)
                    else:
                        self.guarded.append((p, e["clusters"], e["data"]))
            walk(flat["root"], "")
            # Zeroing table sector 2 cuts the entries of clusters 341 and 682 (their
            # bytes straddle its edges) into wrong links the first copy still holds:
            # a chain through them is followed there and may not read whole.
            files = dict(all_files(self.state.root))
            for path, cls, data in self.guarded:
                if path in files and files[path].data == data:
                    files[path].guard = cls
                    files[path].unsure = how == "differ" and (341 in cls or 682 in cls)
        damage_image(self.img, how)
        self.damaged_sha = table_records(self.img)
        if how == "empty":
            host = self.state.host
            self.state = M.State()
            self.state.host = host
        self.state.damage = how
        return errs


def chains_cross(path):
    """Whether the chains of the .SAV file cross as the program follows them:
    two entries (or an entry and a folder) reaching one cluster, or a chain
    that loops. The table is read as zobrel-cli reads it: a sector absent from
    the first copy taken from the second, and an entry free in the first
    copy taken from the second. Every changing command refuses such a volume."""
    recs = open(path, "rb").read() if os.path.exists(path) else b""
    sectors = {}
    for i in range(0, len(recs) - 515, 516):
        sectors.setdefault(struct.unpack_from("<I", recs, i)[0], recs[i + 4:i + 516])
    zero = bytes(512)
    first = b"".join(sectors.get(n, sectors.get(n + 3, zero)) for n in (1, 2, 3))
    second = b"".join(sectors.get(n, sectors.get(n - 3, zero)) for n in (4, 5, 6))

    def entry(table, n):
        o = n * 3 // 2
        v = table[o] | table[o + 1] << 8
        return v >> 4 if n & 1 else v & 0xFFF

    def link(n):
        return entry(first, n) or entry(second, n)

    seen = set()
    folders = [0]
    while folders:
        folder = folders.pop()
        if folder == 0:
            places = list(range(7, 14))
        else:
            places, c, steps = [], folder, 0
            while 2 <= c <= 714 and steps < 713:
                places += [14 + 2 * (c - 2), 15 + 2 * (c - 2)]
                c, steps = link(c), steps + 1
        slots = b"".join(sectors.get(n, zero) for n in places)
        for i in range(0, len(slots), 32):
            slot = slots[i:i + 32]
            if slot[0] == 0:
                break
            if slot[0] in (0xE5, 0x2E) or slot[11] == 0x0F or slot[11] & 0x08:
                continue
            c = struct.unpack_from("<H", slot, 26)[0]
            start = c
            while 2 <= c <= 714:
                if c in seen:
                    return True
                seen.add(c)
                c = link(c)
            if slot[11] & 0x10 and 2 <= start <= 714:
                folders.append(start)
    return False


def table_records(path):
    """The records of the table sectors (1-6) of a .SAV file."""
    recs = open(path, "rb").read() if os.path.exists(path) else b""
    return [recs[i:i + 516] for i in range(0, len(recs) - 515, 516) if 1 <= struct.unpack_from("<I", recs, i)[0] <= 6]


def damage_image(path, how):
    recs = open(path, "rb").read() if os.path.exists(path) else b""
    out = bytearray()
    for i in range(0, len(recs) - len(recs) % 516, 516):
        num = struct.unpack_from("<I", recs, i)[0]
        body = bytearray(recs[i + 4:i + 516])
        if how == "absent" and num == 2:
            continue
        if how == "differ" and num == 2:
            body = bytearray(512)
        if how == "layout" and num == 0:
            struct.pack_into("<H", body, 11, 256)
        out += struct.pack("<I", num) + body
    if how == "empty":
        out = b""
    with open(path, "wb") as f:
        f.write(out)


DAMAGE_LINE = ("python3 -c 'import struct,sys;h=sys.argv[1];r=open(\"../img.sav\",\"rb\").read();o=b\"\"\n"
               "for i in range(0,len(r),516):\n n=struct.unpack_from(\"<I\",r,i)[0];b=bytearray(r[i+4:i+516])\n"
               " if h==\"absent\" and n==2: continue\n if h==\"differ\" and n==2: b=bytearray(512)\n"
               " if h==\"layout\" and n==0: struct.pack_into(\"<H\",b,11,256)\n o+=r[i:i+4]+bytes(b)\n"
               "open(\"../img.sav\",\"wb\").write(b\"\" if h==\"empty\" else o)' ")


def host_diff(got, want):
    for k in sorted(set(got) | set(want)):
        if got.get(k, "absent") != want.get(k, "absent"):
            g, w = got.get(k, "absent"), want.get(k, "absent")
            desc = lambda v: v if isinstance(v, str) else "a folder" if v is None else f"{len(v)} bytes"
            return f"host {k}: {desc(g)}, the model says {desc(w)}"
    return "host differs"


def run_steps(steps, keep_going=False):
    """The findings [(index of the step, finding lines)]; the first only,
    unless keep_going: then the model takes what the program did and goes on."""
    r = Run(steps)
    found = []
    try:
        for i, st in enumerate(steps):
            errs = r.step(st)
            if errs:
                found.append((i, errs))
                if not keep_going:
                    break
                r.resync()
        return found
    finally:
        r.close()


def key(errs):
    """What kind of finding: the command and the first difference, names left out."""
    first = errs[1].strip() if len(errs) > 1 else ""
    if first.startswith("/") or first.startswith("host "):
        first = first.split(": ", 1)[-1]
    return errs[0].split()[1] + ": " + re.sub(r"[0-9]+", "N", re.sub(r"'[^']*'|[A-Z0-9_~]+\.[A-Z]+", "X", first))


def shrink(steps, errs, budget):
    """Drops steps while a finding of the same kind stays, as long as the
    time budget lasts."""
    end = time.time() + budget
    want = key(errs)
    chunk = max(1, len(steps) // 2)
    while chunk >= 1 and time.time() < end:
        j, changed = 0, False
        while j < len(steps) - 1 and time.time() < end:
            trial = steps[:j] + steps[j + chunk:]
            hits = [(i, e) for i, e in run_steps(trial, True) if key(e) == want]
            if hits:
                steps, errs, changed = trial[:hits[0][0] + 1], hits[0][1], True
            else:
                j += chunk
        if not changed:
            chunk //= 2
    return steps, errs


def script(steps):
    src = make_sources(tempfile.mkdtemp(prefix="zobrel-src-"), source_paths(steps))
    lines = ["mkdir -p src host/out && cd host"] + source_lines(src)
    for st in steps:
        a = st["argv"]
        if a[0] == "@damage":
            lines.append(DAMAGE_LINE + a[1])
        elif a[0] == "@write":
            lines.append(f"printf %s {shlex.quote(a[2])} > {shlex.quote(a[1])}")
        elif a[0] == "@export":
            lines.append(f"zobrel-cli export --force ../img.sav {shlex.quote(a[1])}")
        elif st.get("stdin") is not None:
            lines.append(f"printf %s {shlex.quote(st['stdin'].decode())} | " + shlex.join(["zobrel-cli"] + a))
        else:
            lines.append(shlex.join(["zobrel-cli"] + a))
    return lines


# --- Random steps over names chosen to collide.

FILE_NAMES = ["a.txt", "A.TXT", "Readme.TXT", "README.TXT", "Long File Name.txt", "Long File Name2.txt",
              "longname1.txt", "longname2.txt", "日本語.txt", "表示.txt", "ｶﾅ.TXT", "café.txt", "€uro.txt",
              "😀.txt", "#1", "#2", "con", "aux", "nul.txt", "lpt1", "com1.txt", "prn", "CON", "abc.",
              "trail ", "bad:name", "q?x", "docs", "DOCS", "x1.txt", "n.txt", "MAKEFILE", "Makefile",
              "a b", "L" * 120 + ".txt", "ab\x01c"]
SHORT_NAMES = ["longname1.txt", "longname2.txt", "readme.txt", "README.TXT", "a.txt", "x1.txt", "My Notes.txt",
               "LONGNAME.TXT", "longname.txt", "con.txt", "Long File Name.txt", "LONGFI~1.TXT"]
DIR_NAMES = ["DOCS", "docs2", "Sub Folder", "日本", "deep", "a", "Café", "Makefile"]
IMG = "../img.sav"


def entries(node, path=""):
    for c in node.children:
        if c.name is None:
            continue    # its 8.3 name is not read back yet (a damaged image)
        p = f"{path}/{c.name}" if path else c.name
        yield p, c
        if c.is_dir:
            yield from entries(c, p)


def spell(rng, path, node):
    """A way to name an existing entry: as it is, in another case, by its 8.3
    name, with a trailing dot, by its slot, or by a pattern."""
    head = path.rsplit("/", 1)[0] + "/" if "/" in path else ""
    last = path.rsplit("/", 1)[-1]
    way = rng.choice(["exact"] * 4 + ["case", "alias", "alias", "dot", "slot", "glob"])
    if way == "case":
        last = last.swapcase() if last.isascii() else last
    elif way == "alias" and node.alias:
        last = node.alias
    elif way == "dot":
        last = last + rng.choice([".", " ", ". "])
    elif way == "slot" and node.slot is not None:
        last = f"#{node.slot}"
    elif way == "glob" and last[:1].isascii() and last[:1] not in "#[":
        last = last[:1] + "*"
    return head + last


def gen_step(rng, state):
    ents = list(entries(state.root))
    files = [(p, n) for p, n in ents if not n.is_dir]
    dirs = [(p, n) for p, n in ents if n.is_dir]
    some = lambda pool: rng.choice(pool) if pool else None
    v = lambda: f"v{rng.choice('0123456789')}"
    op = rng.choice(["put"] * 6 + ["get"] * 3 + ["rm"] * 2 + ["mkdir"] * 2 + ["mv"] * 3 +
                    ["attrib", "attrib", "rmdir", "cat", "cat", "label"])
    if op == "put":
        argv = ["put", IMG]
        if rng.random() < 0.3 and dirs:
            argv += ["-d", some(dirs)[0]]
        elif rng.random() < 0.03:
            argv += ["-d", "NOPE"]
        if rng.random() < 0.1:
            argv.append("-n")
        if rng.random() < 0.05:
            argv.append("--force")
        if rng.random() < 0.1:
            # on a damaged image nothing is read back: only names whose 8.3 name is known
            pool = [n for n in SHORT_NAMES if not state.damage or M.plain_83(M.upper(n))]
            return {"argv": argv + ["--short-names"] + [f"../src/{v()}/{rng.choice(pool)}" for _ in range(rng.randint(1, 2))]}
        if rng.random() < 0.1:
            return {"argv": argv + ["-r", f"../src/tree/{rng.choice(list(TREES))}" + rng.choice(["", "/"])]}
        if rng.random() < 0.04:
            return {"argv": argv + ["-o", rng.choice(FILE_NAMES[:8]), "-"], "stdin": b"typed in\n"}
        srcs = [f"../src/{v()}/{rng.choice(FILE_NAMES)}" for _ in range(rng.choice([1, 1, 1, 2, 3]))]
        if rng.random() < 0.04:
            srcs.append("../src/missing.txt")
        if rng.random() < 0.06 and dirs:
            srcs.append(some(dirs)[0] + "/")
        return {"argv": argv + srcs}
    if op == "get":
        argv = ["get", IMG]
        names = [spell(rng, *some(ents)) for _ in range(rng.choice([1, 1, 2]))] if ents else ["x.txt"]
        if rng.random() < 0.3:
            argv.append("-r")
        if rng.random() < 0.1:
            argv.append("-n")
        o = rng.choice([None, None, "out", "out", "out/new.bin", "missing/", "-", "new.bin"])
        if o:
            argv += ["-o", o]
        return {"argv": argv + names}
    if op == "rm" and ents:
        argv = ["rm", IMG] + (["-r"] if rng.random() < 0.4 else []) + (["-f"] if rng.random() < 0.2 else [])
        return {"argv": argv + [spell(rng, *some(ents)) for _ in range(rng.choice([1, 1, 2]))]}
    if op == "mkdir":
        base = (some(dirs)[0] + "/") if dirs and rng.random() < 0.4 else ""
        if rng.random() < 0.03:
            return {"argv": ["mkdir", IMG, "-p", "/".join(["d"] * rng.choice([20, 63, 64, 70]))]}
        paths = [base + rng.choice(DIR_NAMES + FILE_NAMES[:6] + ["x/y", "trail.", "bad|x"]) for _ in range(rng.choice([1, 1, 2]))]
        return {"argv": ["mkdir", IMG] + (["-p"] if rng.random() < 0.5 else []) + paths}
    if op == "rmdir" and dirs:
        return {"argv": ["rmdir", IMG, spell(rng, *some(dirs))]}
    if op == "mv" and ents:
        p, n = some(ents)
        frm = spell(rng, p, n).replace("*", "")
        if not frm or frm.endswith("/"):
            frm = p
        kind = rng.choice(["rename", "rename", "case", "into", "into/", "missing/", "several", "exists"])
        if kind == "rename":
            to = rng.choice(FILE_NAMES + DIR_NAMES)
        elif kind == "case":
            to = p.swapcase() if p.isascii() else p
        elif kind in ("into", "into/") and dirs:
            to = some(dirs)[0] + ("/" if kind == "into/" else "")
        elif kind == "missing/":
            to = "NOPE/"
        elif kind == "several" and dirs:
            return {"argv": ["mv", IMG, frm, some(ents)[0], some(dirs)[0]]}
        else:
            to = some(ents)[0]
        return {"argv": ["mv", IMG, frm, to]}
    if op == "attrib" and ents:
        flags = rng.sample(["+r", "-r", "+h", "-h", "+s", "-s", "+a", "-a", "+R", "-H", "+S", "-A"], rng.choice([0, 1, 1, 2]))
        target = some(files) if files and rng.random() < 0.8 else some(ents)
        return {"argv": ["attrib", IMG] + flags + [spell(rng, *target)]}
    if op == "cat" and files:
        return {"argv": ["cat", IMG] + [spell(rng, *some(files)) for _ in range(rng.choice([1, 1, 2, 3]))]}
    if op == "label":
        return {"argv": ["label", IMG, rng.choice(["WORK", "Work 2", "DATA-1"])]}
    return {"argv": ["put", IMG, f"../src/{v()}/{rng.choice(FILE_NAMES)}"]}


def image_steps(rng):
    """A fresh, nearly full, full or damaged image to start from."""
    new = [{"argv": ["new", IMG, "-l", "WORK"]}]
    kind = rng.choice(["fresh"] * 6 + ["nearly full", "full", "absent", "differ", "layout", "empty"])
    if kind == "nearly full":
        return kind, new + [{"argv": ["put", IMG, f"../src/fill{730112 - rng.randint(1, 6) * 1024 - rng.randint(0, 1023)}/fill.bin"]}]
    if kind == "full":
        return kind, new + [{"argv": ["put", IMG, "../src/fill730112/fill.bin"]}]
    if kind in ("absent", "differ", "layout"):
        return kind, new + [{"argv": ["put", IMG, "../src/fill409600/fill.bin"]},
                            {"argv": ["put", IMG] + [f"../src/v{k}/{n}" for k, n in zip("5678", ["a.txt", "n.txt", "Long File Name.txt", "x1.txt"])]},
                            {"argv": ["@damage", kind]}]
    if kind == "empty":
        return kind, [{"argv": ["@write", "../img.sav", ""]}]
    return kind, new


def random_steps(seed, nsteps):
    """A random run: its image kind, its steps and the findings on the way."""
    rng = random.Random(seed)
    kind, steps = image_steps(rng)
    r = Run([])
    found = []
    try:
        # The steps are made against the model as it goes, so that names
        # reach what is there; a replay runs them as fixed command lines.
        i = 0
        while i < len(steps) or len(steps) < nsteps + 4:
            if i == len(steps):
                steps.append(gen_step(rng, r.state))
            r.src = make_sources(os.path.join(r.dir, "src"), source_paths(steps))
            errs = r.step(steps[i])
            if errs:
                found.append((i, errs))
                r.resync()
            i += 1
        return kind, steps, found
    finally:
        r.close()


# --- The named cases, one for each class of fault users met.

def P(*a, **kw):
    return dict(kw, argv=[a[0], IMG] + list(a[1:]))


NEW = [P("new", "-l", "WORK")]
FILL = [P("put", "../src/fill409600/fill.bin"),
        P("put", "../src/v5/a.txt", "../src/v6/n.txt", "../src/v7/Long File Name.txt", "../src/v8/x1.txt")]
SCENARIOS = {
    "folder where a file was expected": NEW + [P("mkdir", "-p", "DOCS/SUB"), P("get", "-o", "out", "DOCS/SUB"),
                                               P("get", "-o", "out", "-r", "DOCS"), P("put", "-d", "DOCS", "../src/v3/SUB")],
    "#N spelling": NEW + [P("put", "../src/v2/a.txt", "../src/v3/#1", "../src/v4/#3"),
                          P("cat", "#1"), P("mv", "#3", "three"), P("rm", "#1"), P("cat", "#4")],
    "target last": NEW + [P("mkdir", "DOCS"), P("put", "../src/v2/n.txt"), P("put", "../src/v3/n.txt", "DOCS/"),
                          P("get", "n.txt", "out/")],
    "alias clash": NEW + [P("put", "../src/v2/Long File Name.txt"), P("put", "../src/v3/LONGFI~1.TXT"),
                          P("put", "--force", "../src/v4/LONGFI~1.TXT")],
    "read-only replaced": NEW + [P("put", "../src/v2/a.txt"), P("attrib", "+r", "a.txt"), P("put", "../src/v3/a.txt"),
                                 P("rm", "a.txt"), P("attrib", "+h", "-r", "a.txt"), P("rm", "a.txt"),
                                 P("rm", "-f", "a.txt")],
    "two sources one target": NEW + [P("mkdir", "DOCS"), P("put", "../src/v2/a.txt"), P("put", "-d", "DOCS", "../src/v3/a.txt"),
                                     P("get", "-o", "out", "a.txt", "DOCS/a.txt"),
                                     P("put", "../src/v4/Readme.TXT", "../src/v5/README.TXT")],
    "short-names ~1": NEW + [P("put", "--short-names", "../src/v2/longname1.txt"),
                             P("put", "--short-names", "../src/v3/longname2.txt"),
                             P("put", "--short-names", "../src/v4/longname1.txt")],
    "short-names beside an 8.3 name": NEW + [P("put", "../src/v2/LONGNAME.TXT"),
                                             P("put", "--short-names", "../src/v3/longname1.txt"),
                                             P("put", "--short-names", "../src/v4/longname.txt"),
                                             P("put", "--short-names", "../src/v5/My Notes.txt", "../src/v6/con.txt")],
    "table copies differ": NEW + FILL + [{"argv": ["@damage", "differ"]}, P("put", "../src/v9/new.txt"),
                                         P("put", "../src/v8/more.txt")],
    "table sector absent": NEW + FILL + [{"argv": ["@damage", "absent"]}, P("put", "../src/v9/new.txt"),
                                         P("mkdir", "DOCS")],
    "boot sector that makes no sense": NEW + FILL + [{"argv": ["@damage", "layout"]}, P("cat", "a.txt"),
                                              P("put", "../src/v9/new.txt"), P("rm", "x1.txt")],
    "empty image file": [{"argv": ["@write", "../img.sav", ""]}, P("put", "../src/v2/a.txt"), P("mkdir", "DOCS"),
                         P("label", "WORK")],
    "check on a text file": [{"argv": ["@write", "../text.sav", "hello\n"]},
                             {"argv": ["check", "../text.sav", "--repair"], "want": "refused-hint-import"},
                             {"argv": ["check", "../text.sav"], "want": "refused-hint-import"}],
    "check on a flat image": NEW + [P("put", "../src/v2/a.txt"), {"argv": ["@export", "../flat2.img"]},
                                    {"argv": ["check", "../flat2.img", "--repair"], "want": "refused-hint-import"}],
    "non-code-page long name": NEW + [P("put", "../src/v2/café.txt", "../src/v3/€uro.txt", "../src/v4/😀.txt"),
                                      P("cat", "café.txt"), P("mkdir", "Ünïcødé €"), P("get", "-o", "out", "€uro.txt")],
    "device names": NEW + [P("put", "../src/v2/con", "../src/v3/aux", "../src/v4/nul.txt", "../src/v5/lpt1",
                             "../src/v6/com1.txt", "../src/v7/prn"), P("mkdir", "CON.D"), P("mkdir", "prn2"),
                           P("mv", "con", "CON")],
    "case-only rename": NEW + [P("put", "../src/v2/MAKEFILE"), P("mv", "MAKEFILE", "Makefile"),
                               P("mkdir", "DOCS"), P("mv", "DOCS", "Docs"), P("mv", "Makefile", "MAKEFILE")],
    "case-only rename with ~1 free": NEW + [P("put", "../src/v2/LONGFI~1.TXT", "../src/v3/Long File Name.txt"),
                                            P("rm", "LONGFI~1.TXT"),
                                            P("mv", "Long File Name.txt", "lONG fILE nAME.TXT")],
    "mv into missing folder": NEW + [P("put", "../src/v2/a.txt"), P("mv", "a.txt", "NOPE/"), P("mv", "a.txt", "NOPE/b.txt")],
    "trailing dot lookup": NEW + [P("mkdir", "-p", "a/b"), P("put", "-d", "a/b", "../src/v2/abc"),
                                  P("cat", "a/b/abc."), P("cat", "a./b /abc. "), P("rm", "a/b/abc.")],
    "attrib flags": NEW + [P("put", "../src/v2/a.txt"), P("attrib", "+s", "-h", "a.txt"), P("attrib", "+H", "-S", "a.txt"),
                           P("attrib", "-h", "+R", "a.txt"), P("attrib", "-R", "-a", "a.txt")],
    "archive bit": NEW + [P("put", "../src/v2/a.txt"), P("attrib", "-a", "a.txt"), P("put", "../src/v3/a.txt"),
                          P("attrib", "-a", "a.txt"), P("mkdir", "DOCS")],
    "deep mkdir": NEW + [P("mkdir", "-p", "/".join(["d"] * 70)), P("ls", "-R", want="ok"), P("get", "-r", "-o", "out", "d"),
                         P("rm", "-r", "d")],
    "messages name the wrong thing": NEW + [
        P("put", "../src/v2/x1.txt"), P("mkdir", "DOCS"), P("put", "-d", "DOCS", "../src/v3/x1.txt"),
        P("get", "-o", "missingdir", "x?.txt", stderr_has=["missingdir"]),
        P("attrib", "+R", "x1.txt", stderr_not=["no such entry"]),
        P("mv", "x1.txt", "DOCS", stderr_has=["DOCS/x1.txt"]),
        P("cat", "bad\x01name", stderr_not=[]), P("attrib", "+q", "x1.txt", stderr_has=["+q"])],
    "get -o -": NEW + [P("put", "../src/v4/a.txt"), P("get", "-o", "-", "a.txt"), P("mkdir", "DOCS"),
                       P("get", "-o", "-", "DOCS"), P("get", "-r", "-o", "-", "a.txt")],
    "put -": NEW + [P("put", "-o", "typed.txt", "-", stdin=b"typed in\n"), P("cat", "typed.txt")],
    "cat several": NEW + [P("put", "../src/v2/a.txt", "../src/v3/n.txt"), P("cat", "a.txt", "n.txt"),
                          P("cat", "*.txt"), P("cat", "a.txt", "missing.txt")],
    "mv several": NEW + [P("put", "../src/v2/a.txt", "../src/v3/n.txt"), P("mkdir", "DOCS"),
                         P("mv", "a.txt", "n.txt", "DOCS"), P("mv", "DOCS/a.txt", "DOCS/n.txt", "NOPE")],
    "info serial and geometry": NEW + [{"argv": ["info", IMG], "want": "info"}],
    "full image": NEW + [P("put", "../src/fill730112/fill.bin"), P("put", "../src/v2/a.txt"),
                         P("put", "../src/v0/empty.txt"), P("mkdir", "DOCS")],
}


def report(out, title, steps, errs):
    text = [f"FINDING {title}: {errs[0]}"] + [f"  {e}" for e in errs[1:]] + ["  reproduce (in an empty folder):"] + \
        ["    " + line for line in script(steps)] + [""]
    print("\n".join(text), flush=True)
    if out:
        with open(out, "a") as f:
            f.write("\n".join(text) + "\n")


def main():
    ap = argparse.ArgumentParser(description="random use of zobrel-cli held to a model")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int, default=30)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--minutes", type=float, default=0, help="run random runs until this time is up")
    ap.add_argument("--scenarios-only", action="store_true")
    ap.add_argument("--no-scenarios", action="store_true")
    ap.add_argument("--only", help="run only the named scenario")
    ap.add_argument("--shrink-seconds", type=float, default=30)
    ap.add_argument("--findings", help="append each finding to this file")
    a = ap.parse_args()
    seen, steps_run, total = set(), 0, 0
    if not a.no_scenarios:
        for name, steps in SCENARIOS.items():
            if a.only and name != a.only:
                continue
            steps_run += len(steps)
            for i, errs in run_steps(steps, True):
                total += 1
                seen.add(key(errs))
                report(a.findings, f"scenario '{name}', step {i + 1}", steps[:i + 1], errs)
    if not a.scenarios_only and not a.only:
        end = time.time() + a.minutes * 60
        run = 0
        while (run < a.runs) if not a.minutes else time.time() < end:
            seed = a.seed + run
            kind, steps, found = random_steps(seed, a.steps)
            steps_run += len(steps)
            for i, errs in found:
                total += 1
                if key(errs) in seen:
                    continue
                seen.add(key(errs))
                small, serrs = shrink(steps[:i + 1], errs, a.shrink_seconds)
                report(a.findings, f"seed {seed} ({kind} image; --seed {seed} --runs 1 --steps {a.steps} "
                       "--no-scenarios), shrunk", small, serrs)
            run += 1
    print(f"model: {steps_run} steps run, {total} findings of {len(seen)} kinds")
    return 1 if total else 0
