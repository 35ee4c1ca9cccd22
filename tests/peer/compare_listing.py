"""Compares one directory listing of `zobrel-cli ls --json` with two peers:
the slots read straight from the flat image, and what mtools (mdir, mshowfat,
mattrib) reports for the same image.

usage: compare_listing.py FLAT_IMAGE DIRECTORY JSON_FILE [STAMPS_FILE]

DIRECTORY is "/" or a path like "SUBDIR" or "SUBDIR/NESTED". STAMPS_FILE
holds DIR|HOST NAME|YYYY/MM/DD HH:MM:SS lines: the times the host files had
when mtools copied them in, which must come back to the second.
"""
import json
import os
import re
import subprocess
import sys

SECTOR = 512
ROOT_SECTOR = 7
ROOT_SLOTS = 112
FIRST_DATA_SECTOR = 14
CLUSTER = 1024

problems = []


def problem(text):
    problems.append(text)


def fat_entry(image, n):
    table = image[SECTOR:SECTOR * 4]
    pair = int.from_bytes(table[n // 2 * 3:n // 2 * 3 + 3], 'little')
    return pair >> 12 if n & 1 else pair & 0xFFF


def chain(image, first):
    seen = []
    c = first
    while 2 <= c <= 714 and c not in seen:
        seen.append(c)
        c = fat_entry(image, c)
    return seen


def directory_bytes(image, first):
    if first == 0:
        return image[ROOT_SECTOR * SECTOR:(ROOT_SECTOR + 7) * SECTOR]
    out = b''
    for c in chain(image, first):
        at = (FIRST_DATA_SECTOR + 2 * (c - 2)) * SECTOR
        out += image[at:at + CLUSTER]
    return out


def visible_slots(raw):
    """Slots as a list shows them: stop at 0x00, skip 0xE5 and long-name slots."""
    slots = []
    for i in range(len(raw) // 32):
        s = raw[32 * i:32 * i + 32]
        if s[0] == 0x00:
            break
        if s[0] == 0xE5 or s[11] == 0x0F:
            continue
        slots.append({
            'index': i,
            'raw': s[:11],
            'attr': s[11],
            'case': s[12],
            'time': int.from_bytes(s[22:24], 'little'),
            'date': int.from_bytes(s[24:26], 'little'),
            'cluster': int.from_bytes(s[26:28], 'little'),
            'size': int.from_bytes(s[28:32], 'little'),
        })
    return slots


def find_directory(image, path):
    """The first cluster of an 8.3 path, and the path as a listing shows it."""
    first, shown = 0, ''
    for component in [p for p in path.split('/') if p]:
        want = component.upper().encode('ascii').ljust(11, b' ')
        hits = [s for s in visible_slots(directory_bytes(image, first))
                if s['raw'] == want and s['attr'] & 0x10]
        if not hits:
            sys.exit('no directory %s in the image' % path)
        first = hits[0]['cluster']
        shown += '/' + shown_name(hits[0]['raw'], hits[0]['case'], hits[0]['attr'])
    return first, shown or '/'


def shown_bytes(raw):
    """The 8 name bytes as shown: a stored 0x05 stands for 0xE5."""
    return (b'\xe5' + raw[1:8]) if raw[0] == 0x05 else raw[:8]


def lower_ascii(text):
    return ''.join(c.lower() if c.isascii() else c for c in text)


def mdir_short_name(raw, case):
    """The 11 name bytes as mdir shows them: it lower-cases the name (bit 0x08)
    and the extension (bit 0x10) when the entry's case bits say so."""
    name, ext = shown_bytes(raw), raw[8:11]
    return (name.lower() if case & 0x08 else name) + (ext.lower() if case & 0x10 else ext)


def shown_name(raw, case, attr):
    """The name a listing shows (its "display"): a label's 11 bytes trimmed;
    else name and extension each up to a space, lowered where the case bits
    say so (ASCII letters only: a double-byte character stays)."""
    if attr & 0x08 and not attr & 0x10:
        return (shown_bytes(raw) + raw[8:11]).rstrip(b' ').decode('cp932', 'replace')
    name = up_to_space(shown_bytes(raw)).decode('cp932', 'replace')
    ext = up_to_space(raw[8:11]).decode('cp932', 'replace')
    name = lower_ascii(name) if case & 0x08 else name
    ext = lower_ascii(ext) if case & 0x10 else ext
    return name + ('.' + ext if ext else '')


def up_to_space(b):
    return b.split(b' ', 1)[0]


def stamp_text(date, time):
    return '%04d/%02d/%02d %02d:%02d:%02d' % (
        (date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2)


MDIR_LINE = re.compile(r'^(.{8}) (.{3}) +(<DIR>|\d+) +(\d{4})-(\d\d)-(\d\d) +(\d+):(\d\d) ?(?: (.*))?$')


def run_mdir(flat, path):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1', LC_ALL='C.UTF-8')
    target = '::/' + path.strip('/')
    text = subprocess.run(['mdir', '-a', '-i', flat, target], env=env, check=True,
                          capture_output=True).stdout.decode('utf-8')
    entries, count, free, label = [], None, None, None
    for line in text.splitlines():
        m = MDIR_LINE.match(line)
        if m:
            # mdir shows short names in code page 850; encoding back gives the stored bytes.
            raw = (m.group(1) + m.group(2)).encode('cp850')
            entries.append({
                'raw': raw,
                'dir': m.group(3) == '<DIR>',
                'size': 0 if m.group(3) == '<DIR>' else int(m.group(3)),
                'ymd': tuple(int(m.group(k)) for k in (4, 5, 6)),
                'hm': (int(m.group(7)), int(m.group(8))),
                'long': (m.group(9) or '').rstrip(),
            })
            continue
        m = re.match(r'^ +(\d+) files? ', line)
        if m and count is None:
            count = int(m.group(1))
        m = re.match(r'^ +([\d ]+) bytes free', line)
        if m:
            free = int(m.group(1).replace(' ', ''))
        m = re.match(r'^ Volume in drive : is (.*)$', line)
        if m:
            label = m.group(1).rstrip()
    return entries, count, free, label


def split_label(shown):
    """mtools shows a label with a long name as 'Long (abbr=SHORT      )'.
    Returns (the label entry's 8.3 text, its long name or None)."""
    m = re.match(r'^(.*) \(abbr=(.*)\)$', shown)
    return (m.group(2).rstrip(), m.group(1)) if m else (shown, None)


def run_mtools(*args):
    """A mtools command's output, or None when it fails (a name it cannot find)."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1', LC_ALL='C.UTF-8')
    done = subprocess.run(list(args), env=env, capture_output=True)
    return done.stdout.decode('utf-8') if done.returncode == 0 else None


def first_cluster_by_mtools(flat, path):
    out = run_mtools('mshowfat', '-i', flat, path)
    if out is None:
        return None
    m = re.search(r'<(\d+)', out)
    return int(m.group(1)) if m else 0


MATTRIB_LETTERS = {'R': 0x01, 'H': 0x02, 'S': 0x04, 'A': 0x20}


def attributes_by_mtools(flat, path):
    """The read-only, hidden, system and archive bits mattrib shows for one entry."""
    out = run_mtools('mattrib', '-i', flat, path)
    if out is None:
        return None
    letters = out.split('::', 1)[0]
    return sum(bit for letter, bit in MATTRIB_LETTERS.items() if letter in letters)


def main():
    flat, path, json_file = sys.argv[1], sys.argv[2], sys.argv[3]
    stamps = {}
    if len(sys.argv) > 4:
        for line in open(sys.argv[4], encoding='utf-8'):
            d, name, when = line.rstrip('\n').split('|')
            stamps[(d.strip('/'), name)] = when
    image = open(flat, 'rb').read()
    listing = json.load(open(json_file, encoding='utf-8'))
    where = path.strip('/')

    # Peer 1: the slots themselves.
    first, expected_dir = find_directory(image, where)
    if listing.get('directory') != expected_dir:
        problem('directory is %r, expected %r' % (listing.get('directory'), expected_dir))
    slots = visible_slots(directory_bytes(image, first))
    case_bits = {s['index']: s['case'] for s in slots}
    got = listing['entries']
    if len(got) != len(slots):
        problem('%d entries listed, the directory holds %d' % (len(got), len(slots)))
    for s, e in zip(slots, got):
        who = 'slot %d' % s['index']
        for key in ('index', 'attr', 'date', 'time', 'cluster', 'size'):
            if e.get(key) != s[key]:
                problem('%s: %s is %r, expected %r' % (who, key, e.get(key), s[key]))
        if e.get('raw', '').upper() != s['raw'].hex().upper():
            problem('%s: raw is %r, expected %s' % (who, e.get('raw'), s['raw'].hex().upper()))
        name = up_to_space(shown_bytes(s['raw'])).decode('cp932', 'replace')
        ext = up_to_space(s['raw'][8:11]).decode('cp932', 'replace')
        if (e.get('name'), e.get('ext')) != (name, ext):
            problem('%s: name/ext are %r/%r, expected %r/%r' % (who, e.get('name'), e.get('ext'), name, ext))
        display = shown_name(s['raw'], s['case'], s['attr'])
        if e.get('display') != display:
            problem('%s: display is %r, expected %r' % (who, e.get('display'), display))
        if e.get('stamp') != stamp_text(s['date'], s['time']):
            problem('%s: stamp is %r, expected %r' % (who, e.get('stamp'), stamp_text(s['date'], s['time'])))
    files = sum(1 for s in slots if not s['attr'] & 0x10 and not s['attr'] & 0x08)
    directories = sum(1 for s in slots if s['attr'] & 0x10)
    if (listing.get('files'), listing.get('directories')) != (files, directories):
        problem('counts are %r files, %r directories; expected %d, %d'
                % (listing.get('files'), listing.get('directories'), files, directories))
    if listing.get('total') != 732160:
        problem('total is %r' % listing.get('total'))

    # Peer 2: mtools. It does not list the volume label as an entry.
    mdir, count, free, label = run_mdir(flat, where)
    matched = set()
    shown = [e for e in got if e['attr'] & 0x10 or not e['attr'] & 0x08]
    labels = [e for e in got if e['attr'] & 0x08 and not e['attr'] & 0x10]
    if not where and label is not None and label != 'has no label':
        short, long_label = split_label(label)
        if [bytes.fromhex(e['raw']).decode('ascii').rstrip() for e in labels] != [short]:
            problem('label entries %r, mdir says the label is %r' % ([e['raw'] for e in labels], label))
        elif labels[0].get('long_name', 'absent') != long_label:
            problem('the label\'s long name is %r, mdir shows %r' % (labels[0].get('long_name', 'absent'), long_label))
        elif labels[0]['display'] != short or listing.get('label') != short:
            problem('the label shows as %r (display) and %r (label), mdir says %r'
                    % (labels[0]['display'], listing.get('label'), short))
    if len(shown) != len(mdir):
        problem('%d entries besides labels, mdir shows %d' % (len(shown), len(mdir)))
    if count is not None and count != files + directories:
        problem('mdir counts %d entries, the listing %d' % (count, files + directories))
    if free != listing.get('free'):
        problem('free is %r, mdir says %r' % (listing.get('free'), free))
    for e, m in zip(shown, mdir):
        raw = bytes.fromhex(e['raw'])
        who = e['display']
        if mdir_short_name(raw, case_bits.get(e['index'], 0)) != m['raw']:
            problem('%s: mdir shows the short name %r' % (who, m['raw']))
        if raw.isascii():
            # The name as mdir shows it, joined as a listing shows it.
            joined = up_to_space(m['raw'][:8]) + (b'.' + up_to_space(m['raw'][8:]) if m['raw'][8:9] != b' ' else b'')
            if e['display'] != joined.decode('ascii'):
                problem('%s: display is %r, mdir shows %r' % (who, e['display'], joined.decode('ascii')))
        if bool(e['attr'] & 0x10) != m['dir'] or e['size'] != m['size']:
            problem('%s: size/dir %r/%r, mdir %r/%r' % (who, e['size'], bool(e['attr'] & 0x10), m['size'], m['dir']))
        ymdhm = tuple(int(x) for x in re.split('[/ :]', e['stamp'])[:5])
        if ymdhm != m['ymd'] + m['hm']:
            problem('%s: stamp %s, mdir %r %r' % (who, e['stamp'], m['ymd'], m['hm']))
        if (m['long'] or None) != e.get('long_name', 'absent'):
            problem('%s: long name %r, mdir shows %r' % (who, e.get('long_name', 'absent'), m['long']))
        host_name = m['long'] or e['display']
        if (where, host_name) in stamps:
            matched.add((where, host_name))
            if stamps[(where, host_name)] != e['stamp']:
                problem('%s: stamp %s, the host file had %s' % (who, e['stamp'], stamps[(where, host_name)]))
        if raw[0] != 0x2E and raw.isascii():
            target = '::/' + '/'.join(p for p in (where, e['display']) if p)
            c = first_cluster_by_mtools(flat, target)
            if c != e['cluster']:
                problem('%s: cluster %r, mshowfat says %r' % (who, e['cluster'], c))
        if raw[0] != 0x2E:
            # An entry whose 8.3 name mtools cannot take from the command line is named by its long name.
            name = e['display'] if raw.isascii() else e.get('long_name')
            if name:
                target = '::/' + '/'.join(p for p in (where, name) if p)
                bits = attributes_by_mtools(flat, target)
                if bits is None:
                    problem('%s: mattrib finds no %s' % (who, target))
                elif bits != e['attr'] & 0x27:
                    problem('%s: attributes %02X, mattrib shows %02X' % (who, e['attr'] & 0x27, bits))

    for key in sorted(k for k in stamps if k[0] == where and k not in matched):
        problem('%s was copied in but is not listed' % key[1])
    for p in problems:
        print('%s: %s' % (path, p))
    if problems:
        return 1
    print('%s: %d entries agree, %d of them with host stamps' % (path, len(got), len(matched)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
