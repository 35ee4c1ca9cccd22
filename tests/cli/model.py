#!/usr/bin/env python3
# A reference model of zobrel-cli, written from the rules users read (the
# README's zobrel-cli sections), and random use of the real program held to it.
#
#   ZOBREL_CLI=build/cli/zobrel-cli python3 tests/cli/model.py [--seed N] [--steps N] [--runs N]
#       [--minutes M] [--scenarios-only] [--no-scenarios] [--findings FILE]
#
# The named scenarios run first, then --runs random runs of --steps steps.
# Each finding is printed with its seed and a shrunk sequence of command lines.
# This file holds the model: what each command must do to the image's tree
# and to the host folder.  model_driver.py runs the program and compares.
import copy
import fnmatch
import itertools
import re

DEVICES = {"CON", "AUX", "NUL", "PRN", "CLOCK$"} | {f"COM{i}" for i in range(1, 10)} | {f"LPT{i}" for i in range(1, 10)}
FORBIDDEN = set('"*/:<>?\\|')
CLUSTER = 1024


def lower(s):  # ASCII case only, as lookups compare
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in s)


def upper(s):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in s)


def strip_lookup(comp):  # trailing dots and spaces do not count in a lookup
    return comp if comp in (".", "..") else comp.rstrip(". ")


def name_problem(name):
    """Why a new name cannot be stored, or '' when it can."""
    if name in ("", ".", ".."):
        return "not a name"
    if any(c in FORBIDDEN or ord(c) < 32 or ord(c) == 127 for c in name):
        return "a sign FAT forbids"
    if name[-1] in ". ":
        return "a trailing dot or space"
    if len(name.encode("utf-16-le")) // 2 > 255:
        return "longer than 255"
    return ""


def plain_83(name):
    """A valid upper-case 8.3 name of ASCII characters, stored without a long name."""
    m = re.fullmatch(r"([A-Z0-9$%'\-_@~`!(){}^#&]{1,8})(?:\.([A-Z0-9$%'\-_@~`!(){}^#&]{1,3}))?", name)
    return bool(m) and m.group(1) not in DEVICES


class Node:
    def __init__(self, name, is_dir, data=b""):
        self.name = name          # the long name, else the 8.3 name; None: made by --short-names, read back
        self.is_dir = is_dir
        self.data = data
        self.children = []
        self.attrs = {"R": False, "H": False, "S": False, "A": True if not is_dir else None}
        self.alias = None         # the 8.3 name as the image holds it (read back)
        self.slot = None          # slot index in its folder (read back)
        self.short_basis = None   # for --short-names: (base, ext) the 8.3 name is made from
        self.short_lossless = False   # ... and whether that is the name itself
        self.fresh = True         # made or renamed by the step under way: its alias is new
        self.unsure = False       # its chain crosses a table entry damage cut in two: may not read whole
        self.guard = None         # on a damaged table: the clusters that held it then, while it is not replaced

    def names(self):
        return [n for n in (self.name, self.alias) if n]


class State:
    def __init__(self):
        self.root = Node("", True)
        self.root.attrs = {"R": False, "H": False, "S": False, "A": False}
        self.label = None         # upper-cased for comparison; None: none or not known
        self.host = {}            # path relative to the host folder -> bytes, or None for a folder
        self.free = None          # free bytes, read back from the image
        self.damage = None        # what was damaged on purpose, or None
        self.exists = False       # the image file is there and formatted
        self.crossed = False      # its chains cross (two entries on one cluster, a loop)

    def clone(self):
        return copy.deepcopy(self)


class Refuse(Exception):
    """The command must be refused as a whole (nothing changed)."""


class Outcome:
    """One acceptable result: kind 'done' (exit 0), 'refused' (exit != 0, nothing
    changed) or 'partial' (exit != 0, the sound operands done)."""

    def __init__(self, kind, state=None, stdout=None, why=""):
        self.kind, self.state, self.stdout, self.why = kind, state, stdout, why


def match_kind(node, comp):
    """How a typed name reaches an entry: 'exact', 'case', 'alias' (through the
    8.3 alias of an entry that has a long name), or None."""
    comp = strip_lookup(comp)
    if node.name is not None and node.name == comp:
        return "exact"
    if node.name is not None and lower(node.name) == lower(comp):
        return "case"
    if node.alias and lower(node.alias) == lower(comp):
        return "case" if node.name is None or lower(node.name) == lower(node.alias) else "alias"
    return None


def matches(folder, comp):
    return [(c, match_kind(c, comp)) for c in folder.children if match_kind(c, comp)]


def split(path):
    return [c for c in re.split(r"[/\\]", path) if c != ""]


def walk_to(state, start, comps, chain):
    """Follows comps from folder start; chain is the list of folders from the
    root.  Returns the list of alternatives [(node, parent, chain)]; a node of
    None means not found.  '#N' may name slot N where no entry is named so."""
    node, parent = start, (chain[-2] if len(chain) > 1 else None)
    alts = [(start, parent, chain)]
    for comp in comps:
        nxt = []
        for node, parent, chain in alts:
            if node is None or not node.is_dir:
                nxt.append((None, node, chain))
                continue
            if comp == ".":
                nxt.append((node, chain[-2] if len(chain) > 1 else None, chain))
                continue
            if comp == "..":
                ch = chain[:-1] or chain
                nxt.append((ch[-1], ch[-2] if len(ch) > 1 else None, ch))
                continue
            found = matches(node, comp)
            if len(found) > 1:
                raise Refuse(f"{comp}: names two entries")
            if found:
                nxt.append((found[0][0], node, chain + [found[0][0]]))
                continue
            m = re.fullmatch(r"#(\d+)", comp)
            if m:
                by_slot = [c for c in node.children if c.slot == int(m.group(1))]
                if by_slot:
                    nxt.append((by_slot[0], node, chain + [by_slot[0]]))
            nxt.append((None, node, chain))
        alts = nxt
    return alts


def resolve(state, cwd, path):
    """The alternatives [(node, parent)] a path may name (node None: nothing)."""
    start, chain = cwd
    if path[:1] in ("/", "\\"):
        start, chain = state.root, [state.root]
    return [(n, p) for n, p, _ in walk_to(state, start, split(path), chain)]


def resolve_dir(state, d):
    """-d DIR as (folder, chain); refused when it is no folder."""
    if d is None:
        return state.root, [state.root]
    alts = walk_to(state, state.root, split(d), [state.root])
    if len(alts) != 1 or alts[0][0] is None or not alts[0][0].is_dir:
        raise Refuse(f"{d}: no such folder")
    return alts[0][0], alts[0][2]


def is_pattern(path):
    return "*" in path or "?" in path


def glob(ch, state, cwd, path):
    """Entries the last component's pattern matches, ASCII case ignored."""
    head, _, last = re.sub(r"\\", "/", path).rpartition("/")
    if is_pattern(head):
        raise Refuse("pattern in a folder's name")
    folder = resolve(state, cwd, head or "/") if "/" in path or "\\" in path else [(cwd[0], None)]
    if len(folder) != 1 or folder[0][0] is None or not folder[0][0].is_dir:
        raise Refuse("no such folder")
    pat = lower(last).replace("[", "[[]")
    got = [c for c in folder[0][0].children if any(fnmatch.fnmatchcase(lower(n), pat) for n in c.names())
           or not c.names() and ch.pick([False, True])]   # a name not read back (a damaged image)
    return sorted(got, key=lambda c: (c.slot is None, c.slot or 0))   # in the folder's order


def protected(node):
    """What rm needs -f for: a flagged file, or a flagged folder or file below."""
    if node.is_dir:
        return any(c.is_dir and any(c.attrs[k] for k in "RHS") or protected(c) for c in node.children)
    return node.attrs["R"] or node.attrs["H"] or node.attrs["S"]


def clusters(n):
    return (n + CLUSTER - 1) // CLUSTER


def tree_size(node):
    """Clusters a tree takes, and the slots its entries may need below it."""
    if not node.is_dir:
        return clusters(len(node.data))
    return 1 + sum(tree_size(c) for c in node.children)


def lfn_slots(name):
    return 0 if name is None or plain_83(name) else (len(name.encode("utf-16-le")) // 2 + 12) // 13


def find_node(root, target):
    """The chain from the root to a node of this state (by identity)."""
    if root is target:
        return [root]
    for c in root.children if root.is_dir else []:
        ch = find_node(c, target)
        if ch:
            return [root] + ch
    return None


def host_parent_ok(host, rel):
    parent = rel.rsplit("/", 1)[0] if "/" in rel else ""
    return parent == "" or (parent in host and host[parent] is None)


def short_basis(name):
    base, dot, ext = name.rpartition(".")
    if not dot or not base:
        base, ext = name, ""
    clean = lambda s: "".join(c if c.isascii() and c not in FORBIDDEN and c not in ".+,;=[]" else "_"
                              for c in upper(s) if c != " ")  # spaces are left out, as vfat does
    return clean(base)[:8], clean(ext)[:3]


def short_name_ok(name, basis):
    """Whether an 8.3 name made by --short-names fits its basis: the basis as
    it is, or its first characters with ~N."""
    base, ext = basis
    b, _, e = name.partition(".")
    if e != ext:
        return False
    m = re.fullmatch(r"(.{1,7})~(\d+)", b)
    return b == base and base not in DEVICES or bool(m) and base.startswith(m.group(1))


# --- The commands -----------------------------------------------------------

class Chooser:
    """Where the rules leave a choice open, each choice is explored in turn."""

    def __init__(self, prefix):
        self.prefix, self.made, self.counts = prefix, [], []

    def pick(self, options):
        i = self.prefix[len(self.made)] if len(self.made) < len(self.prefix) else 0
        self.made.append(i)
        self.counts.append(len(options))
        return options[i]

    def one(self, alts):
        return self.pick(alts) if len(alts) > 1 else alts[0]


class Opts:
    def __init__(self, argv, cmd=None):
        self.d = self.o = None
        self.r = self.n = self.p = self.f = self.short = False
        self.flags, self.ops = [], []
        it = iter(argv)
        for a in it:
            if cmd == "attrib" and re.fullmatch(r"[+-][A-Za-z]", a):
                self.flags.append(a)   # attrib's -r and -h are flags, not recursion or help
            elif a == "-d":
                self.d = next(it)
            elif a == "-o":
                self.o = next(it)
            elif a in ("-r", "-R"):
                self.r = True
            elif a == "-n":
                self.n = True
            elif a == "-p":
                self.p = True
            elif a in ("-f", "--force"):
                self.f = True
            elif a == "--short-names":
                self.short = True
            elif re.fullmatch(r"[+-][A-Za-z]", a):
                self.flags.append(a)
            else:
                self.ops.append(a)


CHANGING = {"put", "rm", "mkdir", "rmdir", "mv"}


def expect(state, argv, src, stdin=None):
    """The acceptable outcomes of zobrel-cli CMD IMAGE ARGS... on state.
    src maps paths below the source folder to bytes (None: a folder)."""
    cmd, opts = argv[0], Opts(argv[2:], argv[0])
    if cmd == "new":
        if state.exists or state.damage:
            return [Outcome("refused", why="the image file is there")]
        st = State()
        st.exists, st.host = True, dict(state.host)
        st.label = upper(argv[argv.index("-l") + 1]) if "-l" in argv else None
        return [Outcome("done", st)]
    changing = cmd in CHANGING or (cmd == "attrib" and opts.flags) or (cmd == "label" and opts.ops)
    if state.damage == "layout":
        return [Outcome("refused", why="a boot sector that makes no sense (256 bytes a sector)")]
    if changing and not state.exists:
        return [Outcome("refused", why="no boot sector")]
    if changing and state.crossed:
        return [Outcome("refused", why="chains that cross")]
    fn = COMMANDS[cmd]
    outcomes, todo = [], [[]]
    while todo and len(outcomes) < 64:
        ch = Chooser(todo.pop())
        try:
            st = state.clone()
            st.replaced = 0      # clusters of files this command replaces
            outcomes += fn(ch, st, opts, src, stdin)
        except Refuse as e:
            outcomes.append(Outcome("refused", why=str(e)))
        for i in range(len(ch.prefix), len(ch.made)):
            todo += [ch.made[:i] + [alt] for alt in range(1, ch.counts[i])]
    return outcomes


def fit(ch, old, new, snapshots, partial_ok):
    """Whether new fits on the image: the outcomes when it surely does, may,
    or surely does not.  A full image stops a command after any source."""
    if old.free is None:
        return [Outcome("partial" if partial_ok else "done", new)]
    def used(st):
        return tree_size(st.root) - 1, sum(1 + lfn_slots(c.name) for c in st.root.children)
    (c0, r0), (c1, r1) = used(old), used(new)
    # a replaced file's old clusters may be freed only after its new ones are written
    peak = c1 + getattr(new, "replaced", 0)
    low, high = (c1 - c0) * CLUSTER, (peak - c0 + 2 + (r1 - r0)) * CLUSTER
    kind = "partial" if partial_ok else "done"
    if low > old.free or r1 + 1 > 112:
        return [Outcome("refused", why="full")] + [Outcome("partial", s) for s in snapshots]
    if high <= old.free and r1 + 12 <= 112:
        return [Outcome(kind, new)]
    return [Outcome(kind, new), Outcome("refused", why="full")] + [Outcome("partial", s) for s in snapshots]


def host_kind(src, op):
    rel = op.split("../src/", 1)[1].rstrip("/") if op.startswith("../src/") else None
    if rel is None or rel not in src:
        return rel, "missing"
    return rel, "dir" if src[rel] is None else "file"


def alias_unknown(folder, name):
    """Whether name, an 8.3 name with a tail, may be the alias of an entry
    whose alias is not read back yet (on a damaged image)."""
    return "~" in name and any(c.name and c.alias is None and not plain_83(c.name) for c in folder.children)


def unknown_alias(ch, folder, o):
    """A name that may be the alias of an entry whose alias is not known:
    a new entry ([]), refused (None), or with --force any such entry replaced."""
    cands = [c for c in folder.children if c.name and c.alias is None and not plain_83(c.name)]
    pick = ch.pick(["new", "an alias"] + (cands if o.f else []))
    return [] if pick == "new" else None if pick == "an alias" else [(pick, "alias")]


def put_one(ch, st, o, folder, name, rel, src, made, snaps=None):
    """Copies one host file or folder in; True when it was refused."""
    is_dir = src[rel] is None
    if o.short:
        # The 8.3 name the name would get as a long name, without the long
        # name; it replaces only an entry that goes by the typed name itself.
        basis = short_basis(name)
        typed = basis[0] + ("." + basis[1] if basis[1] else "")
        lossless = upper(name) == typed and basis[0] not in DEVICES
        found = [(c, k) for c in folder.children for k in [match_kind(c, name)] if k in ("exact", "case")]
        if not found and lossless:
            found = [(c, "alias") for c in folder.children if match_kind(c, typed) == "alias"]
        if not found and lossless and any(id(c) in made and c.short_basis == basis and c.short_lossless
                                          for c in folder.children):
            return True      # two sources, one target
        if not found and lossless and any(id(c) in made and c.name is None and short_name_ok(typed, c.short_basis)
                                          for c in folder.children) and ch.pick(["one target", "new"]) == "one target":
            return True      # the alias this command gave an earlier source, typed as a name
        if not found and alias_unknown(folder, typed):
            # an 8.3 alias not read back yet (a damaged image) may be this name
            found = unknown_alias(ch, folder, o)
            if found is None:
                return True
        if not found:
            node = Node(typed if lossless and not is_dir else None, is_dir, b"" if is_dir else src[rel])
            node.short_basis, node.short_lossless = basis, lossless
            folder.children.append(node)
            made.add(id(node))
            found = [(node, "new")]
    elif name_problem(name):
        return True
    else:
        found = matches(folder, name)
        if not found and alias_unknown(folder, name):
            found = unknown_alias(ch, folder, o)
            if found is None:
                return True
    if len(found) > 1:
        return True
    if not found:
        node = Node(name, is_dir, b"" if is_dir else src[rel])
        folder.children.append(node)
        made.add(id(node))
        found = [(node, "new")]
    node, kind = found[0]
    if kind != "new" and id(node) in made and not (o.f and ch.pick([False, True])):
        return True      # two sources, one target
    if node.is_dir != is_dir:
        # -n over a folder of the name: refused, or kept as -n keeps what is there
        return not (o.n and not is_dir and ch.pick(["refused", "kept"]) == "kept")
    if is_dir:
        if not o.r:
            return True
        bad = False
        for sub in sorted(k for k in src if k.startswith(rel + "/") and "/" not in k[len(rel) + 1:]):
            if snaps is not None:
                snaps.append(st.clone())   # a full image may stop the walk before any entry
            bad |= put_one(ch, st, o, node, sub.rsplit("/", 1)[1], sub, src, made, snaps)
        return bad
    if kind == "new":
        return False
    if o.n:
        return False
    if (kind == "alias" or protected(node)) and not o.f:
        return True
    st.replaced = getattr(st, "replaced", 0) + clusters(len(node.data))
    node.data, node.attrs["A"], node.unsure, node.guard = src[rel], True, False, None     # R, H and S are kept
    made.add(id(node))
    return False


def cmd_put(ch, st, o, src, stdin):
    old = st.clone()
    folder, chain = resolve_dir(st, o.d)
    ops = list(o.ops)
    if ops == ["-"]:
        if o.o is None or stdin is None:
            raise Refuse("- needs -o NAME")
        src = dict(src, **{"<stdin>": stdin})
        ops, names = ["../src/<stdin>"], [o.o]
    else:
        names = [op.rstrip("/").rsplit("/", 1)[-1] for op in ops]
    if len(ops) >= 2 and host_kind(src, ops[-1])[1] == "missing" and not ops[-1].startswith("../src/"):
        # the mcopy habit, target last: understood, or refused with a hint
        if ch.pick(["refuse", "understand"]) == "refuse":
            raise Refuse("target last")
        alts = resolve(st, (folder, chain), ops[-1])
        target = ch.one(alts)[0]
        if target is None or not target.is_dir:
            raise Refuse("no such folder")
        folder, ops, names = target, ops[:-1], names[:-1]
    bad, made, snaps = False, set(), []
    for op, name in zip(ops, names):
        rel, kind = host_kind(src, op) if op != "../src/<stdin>" else ("<stdin>", "file")
        if kind == "missing":
            bad = True
            continue
        if kind == "dir" and not o.r:
            bad = True
            continue
        snaps.append(st.clone())
        bad |= put_one(ch, st, o, folder, name, rel, src, made, snaps)
    if bad and not made:
        raise Refuse("no source copied")
    out = fit(ch, old, st, snaps[1:], bad)
    if bad:
        out.append(Outcome("refused", why="a source refused"))
    return out


def take(ch, st, cwd, op, o, want_dirs):
    """The entries one operand names (a pattern: those it matches that the
    command takes)."""
    if is_pattern(op):
        got = [n for n in glob(ch, st, cwd, op) if want_dirs or not n.is_dir]
        if not got:
            raise Refuse(f"{op}: nothing matches")
        return got
    if strip_lookup(split(op)[-1] if split(op) else "/") in (".", "..", "/"):
        raise Refuse(f"{op}: not an entry")
    node = ch.one(resolve(st, cwd, op))[0]
    if node is None:
        raise Refuse(f"{op}: no such entry")
    if node.is_dir and not want_dirs:
        raise Refuse(f"{op}: a folder")
    return [node]


def get_one(ch, host, path, node, o, written):
    if path in written:
        # two sources, one target; one entry named twice may be taken once
        return written[path] is not node or ch.pick([False, True])
    written[path] = node
    if node.is_dir:
        if path in host and host[path] is not None:
            return True
        host[path] = None
        bad = False
        for c in node.children:
            bad |= get_one(ch, host, f"{path}/{c.name or c.alias}", c, o, written)
        return bad
    if path in host and host[path] is None:
        return True
    if path in host and o.n:
        return False
    host[path] = node.data
    return False


def cmd_get(ch, st, o, src, stdin):
    cwd = resolve_dir(st, o.d)
    ops = list(o.ops) or (["*"] if o.r else [])
    if not ops:
        raise Refuse("no name")
    if len(ops) >= 2 and o.o is None and not is_pattern(ops[-1]):
        last = resolve(st, cwd, ops[-1])
        if (ops[-1].endswith("/") or st.host.get(ops[-1].rstrip("/"), b"") is None) and all(n is None for n, _ in last):
            if ch.pick(["refuse", "understand"]) == "refuse":
                raise Refuse("target last")
            o.o, ops = ops[-1].rstrip("/"), ops[:-1]
    nodes, bad = [], False
    for op in ops:
        try:
            got = take(ch, st, cwd, op, o, True)
        except Refuse:
            bad = True
            continue
        if o.o != "-" and is_pattern(op):
            got = [n for n in got if n.names()]   # a host name not read back: left to the runs on sound images
        if o.o == "-" and len(got) > 1 and any(n.slot is None for n in got):
            got = list(ch.pick(list(itertools.islice(itertools.permutations(got), 24))))   # order not known
        if not o.r and any(n.is_dir for n in got):
            bad |= not is_pattern(op)
            got = [n for n in got if not n.is_dir]
            if not got:
                bad = True
        nodes += got
    if o.o == "-":
        if o.r or bad or any(n.is_dir for n in nodes):
            raise Refuse("only files to standard output")
        out = [Outcome("done", st, stdout=b"".join(n.data for n in nodes))]
        return out + [Outcome("refused", why="cannot be read whole")] if any(n.unsure for n in nodes) else out
    dest, as_target = "", False
    if o.o is not None:
        t = o.o.rstrip("/")
        if st.host.get(t, b"") is None:
            dest = t
        elif len(ops) == 1 and not is_pattern(ops[0]) and len(nodes) == 1 and not nodes[0].is_dir \
                and not o.o.endswith("/") and host_parent_ok(st.host, t):
            as_target = True
        else:
            raise Refuse(f"{o.o}: no such folder")
    # A file that may not read whole may be left out while the others are written.
    sound = copy.deepcopy(st) if any(n.unsure for n in nodes) else None
    for state, taken in ((st, nodes), (sound, [n for n in nodes if not n.unsure])):
        if state is None:
            continue
        if as_target:
            bad |= bool(taken) and get_one(ch, state.host, o.o, taken[0], o, {})
        else:
            written = {}
            for n in taken:
                bad |= get_one(ch, state.host, (dest + "/" if dest else "") + (n.name or n.alias), n, o, written)
    if bad:
        return [Outcome("refused", why="an operand refused"), Outcome("partial", st)] + \
            ([Outcome("partial", sound)] if sound is not None else [])
    if sound is not None:
        return [Outcome("done", st), Outcome("refused", why="cannot be read whole"), Outcome("partial", st),
                Outcome("partial", sound)]
    return [Outcome("done", st)]


def detach(st, node):
    chain = find_node(st.root, node)
    chain[-2].children = [c for c in chain[-2].children if c is not node]


def cmd_rm(ch, st, o, src, stdin):
    cwd = resolve_dir(st, o.d)
    nodes = []
    for op in o.ops:
        nodes += take(ch, st, cwd, op, o, o.r)
    if not nodes:
        raise Refuse("no name")
    if len(set(map(id, nodes))) != len(nodes) and ch.pick(["once", "refused"]) == "refused":
        raise Refuse("named twice")
    for n in nodes:
        if n is st.root or n in cwd[1]:
            raise Refuse("the folder itself")
        if protected(n) and not o.f:
            raise Refuse(f"{n.name}: read-only, hidden or system")
        if n.is_dir and any(n.attrs[k] for k in "RHS") and not o.f and ch.pick(["taken", "refused"]) == "refused":
            raise Refuse(f"{n.name}: a flagged folder")
    for n in nodes:
        if find_node(st.root, n):
            detach(st, n)
    return [Outcome("done", st)]


def new_name(ch, name):
    """A name to store, or Refuse.  A trailing dot or space may be dropped
    (as the mount's lookups drop it) or refused."""
    prob = name_problem(name)
    if prob == "a trailing dot or space" and name.rstrip(". ") and not name_problem(name.rstrip(". ")):
        if ch.pick(["refuse", "strip"]) == "refuse":
            raise Refuse(prob)
        return name.rstrip(". ")
    if prob:
        raise Refuse(prob)
    return name


def cmd_mkdir(ch, st, o, src, stdin):
    if not o.ops:
        raise Refuse("no path")
    old, snaps = st.clone(), []
    for path in o.ops:
        snaps.append(st.clone())   # a full image may stop the command before any operand
        comps = split(path)
        cur = st.root
        if not comps:
            raise Refuse("the root")
        for i, comp in enumerate(comps):
            last = i == len(comps) - 1
            found = matches(cur, comp)
            if not found and alias_unknown(cur, comp) and ch.pick(["made", "an alias"]) != "made":
                raise Refuse(f"{comp}: may be an alias")
            if found:
                if not found[0][0].is_dir or (last and not o.p):
                    raise Refuse(f"{comp}: exists")
                cur = found[0][0]
                continue
            if not last and not o.p:
                raise Refuse(f"{comp}: no such folder")
            node = Node(new_name(ch, comp), True)
            cur.children.append(node)
            cur = node
        if len(comps) > 60 and ch.pick(["made", "too deep"]) == "too deep":
            raise Refuse("too deep")
    return fit(ch, old, st, snaps[1:], False)


def cmd_rmdir(ch, st, o, src, stdin):
    nodes = []
    for op in o.ops:
        if is_pattern(op):
            raise Refuse(f"{op}: rmdir takes no patterns")
        n = take(ch, st, (st.root, [st.root]), op, o, True)[0]
        if not n.is_dir or n.children or n is st.root:
            raise Refuse(f"{op}: not an empty folder")
        if any(n.attrs[k] for k in "RHS") and ch.pick(["taken", "refused"]) == "refused":
            raise Refuse(f"{op}: a flagged folder")
        nodes.append(n)
    if not nodes:
        raise Refuse("no path")
    for n in nodes:
        if find_node(st.root, n):
            detach(st, n)
    return [Outcome("done", st)]


def move_into(ch, st, node, folder, name):
    if any(c is node for c in find_node(st.root, folder)):
        raise Refuse("into itself")
    if any(m is not node for m, _ in matches(folder, name)):
        raise Refuse(f"{name}: exists there")
    if alias_unknown(folder, name) and ch.pick(["moved", "an alias"]) != "moved":
        raise Refuse(f"{name}: may be an alias there")
    detach(st, node)
    node.name, node.alias, node.slot, node.fresh = name, None, None, True
    if not node.is_dir:
        node.attrs["A"] = None
    folder.children.append(node)


def cmd_mv(ch, st, o, src, stdin):
    if len(o.ops) < 2:
        raise Refuse("FROM TO")
    cwd = (st.root, [st.root])
    froms = [take(ch, st, cwd, op, o, True) for op in o.ops[:-1]]
    if any(len(f) != 1 for f in froms):
        raise Refuse("one entry each")
    to = o.ops[-1]
    target = ch.one(resolve(st, cwd, to))[0]
    if len(froms) > 1:
        if target is None or not target.is_dir:
            raise Refuse(f"{to}: no such folder")
        if len(set(id(f[0]) for f in froms)) != len(froms) and ch.pick(["once", "refused"]) == "once":
            froms = list({id(f[0]): f for f in froms}.values())   # one entry named twice
        names = [lower(f[0].name) for f in froms]
        if len(set(names)) != len(names):
            raise Refuse("two sources, one target")
        for f in froms:
            move_into(ch, st, f[0], target, f[0].name)
        return [Outcome("done", st)]
    node = froms[0][0]
    if target is node and (to.endswith("/") or to.endswith("\\")):
        raise Refuse("into itself")
    if target is node:
        typed = strip_lookup(split(to)[-1])
        # the entry's own 8.3 name, typed as it stands, may mean "no change"
        by_alias = match_kind(node, typed) == "alias" or typed == node.alias
        # a change of case of the name itself is a rename, even where the
        # new spelling is also its 8.3 name ("a.txt" to "A.TXT")
        by_alias = by_alias and lower(typed) != lower(node.name or "")
        if typed == node.name or typed in (".", "..") or by_alias and ch.pick(["same", "renamed"]) == "same":
            return [Outcome("done", st)]
        node.name = new_name(ch, typed)   # a change of case only: the 8.3 name stays
        node.slot = None                  # its entries may be written elsewhere in the folder
        if not node.is_dir:
            node.attrs["A"] = None
        return [Outcome("done", st)]
    if target is not None and target.is_dir:
        if node in target.children:
            if ch.pick(["unchanged", "refused"]) == "refused":
                raise Refuse("already there")
            return [Outcome("done", st)]
        move_into(ch, st, node, target, node.name)
        return [Outcome("done", st)]
    if target is not None:
        raise Refuse(f"{to}: exists")
    if to.endswith("/") or to.endswith("\\"):
        raise Refuse(f"{to}: no such folder")
    head, _, last = re.sub(r"\\", "/", to).rpartition("/")
    parent = ch.one(resolve(st, cwd, head or ("/" if to.startswith("/") else ".")))[0]
    if parent is None or not parent.is_dir:
        raise Refuse(f"{head}: no such folder")
    move_into(ch, st, node, parent, new_name(ch, last))
    return [Outcome("done", st)]


def cmd_attrib(ch, st, o, src, stdin):
    cwd = (st.root, [st.root])
    nodes = []
    for op in o.ops:
        nodes += take(ch, st, cwd, op, o, True)
    if not nodes:
        raise Refuse("no path")
    for f in o.flags:
        if f[1] not in "rhsaRHSA":
            raise Refuse(f"{f}: unknown attribute")
        if any(g[0] != f[0] and g[1].upper() == f[1].upper() for g in o.flags):
            raise Refuse(f"{f}: set and cleared")
    for n in nodes:
        for f in o.flags:
            n.attrs[f[1].upper()] = f[0] == "+"
    return [Outcome("done", st)]


def cmd_label(ch, st, o, src, stdin):
    if o.ops:
        st.label = upper(o.ops[0])
    return [Outcome("done", st)]


def cmd_cat(ch, st, o, src, stdin):
    nodes = []
    for op in o.ops:
        got = take(ch, st, (st.root, [st.root]), op, o, False)
        if len(got) > 1 and any(n.slot is None for n in got):
            # slots not read back (a damaged image): the folder's order is not known
            got = list(ch.pick(list(itertools.islice(itertools.permutations(got), 24))))
        nodes += got
    if not nodes:
        raise Refuse("no path")
    out = [Outcome("done", st, stdout=b"".join(n.data for n in nodes))]
    return out + [Outcome("refused", why="cannot be read whole")] if any(n.unsure for n in nodes) else out


COMMANDS = {"put": cmd_put, "get": cmd_get, "rm": cmd_rm, "mkdir": cmd_mkdir, "rmdir": cmd_rmdir,
            "mv": cmd_mv, "attrib": cmd_attrib, "label": cmd_label, "cat": cmd_cat}

if __name__ == "__main__":
    import os
    import sys
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import model_driver
    sys.exit(model_driver.main())
