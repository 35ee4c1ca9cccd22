// The consistency check: the volume walked from the flat copy, every finding reported.
#include "disk/check.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "image/byte_order.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/fat.h"
#include "volume/names.h"

// Checks a volume held as a flat copy in memory and appends what it finds to a report, changing
// nothing in the copy. CheckDisk runs the boot sector and table checks, then walks the directories
// from the root through a queue, and ends with the label, lost clusters and records. CheckState
// ties the passes together: WalkChain notes which entry owns a cluster while directories are read,
// and the later passes use those notes, so they must run after the walk. A finding is made by
// Report and then given its place by At. RecogniseImageFile stands apart and tells what kind of
// file lies at a path.
const char* const kCheckKindNames[kCheckKindCount] = {
    "boot-sector",   "short-record", "table-copies", "reserved-entry", "chain-loop",
    "chain-outside", "chain-free",   "chain-bad",    "cross-link",     "lost-clusters",
    "size",          "directory-size", "dot-entries", "start-free",    "start-reserved",
    "long-name-orphan", "long-name-checksum", "bad-name", "duplicate-name", "absent-sector",
    "label",         "slot-fields", "bad-record",
};



namespace {

// One entry that owns clusters (files and directories), for naming cross-links.
struct Owner {
    std::string path;
};

// A directory waiting to be read. Its clusters are those WalkChain claimed for it, so a damaged or
// shared chain is read up to the fault and no further.
struct PendingDirectory {
    std::string path;
    int cluster;        // first cluster
    int parent;         // first cluster of the parent, 0 for the root
    // Empty for the root, which is read from its fixed region instead.
    std::vector<int> clusters;
};

// Shared by all passes of one CheckDisk run. Table reads go through disk, findings go to report.
struct CheckState {
    const DiskCopy* disk;
    CheckReport* report;
    int directory;            // index of the directory being walked, -1 outside the walk
    // Points into report->directorySlots and is null outside the walk, so Slots may be called only
    // while a directory is being checked.
    const std::vector<long>* offsets;  // byte offsets of its slots in the flat copy
    // The first entry to reach a cluster keeps it. After the walk, -1 on an allocated cluster is
    // what makes it lost.
    std::vector<int> owner;   // per table entry: index into owners, -1 none
    std::vector<Owner> owners;
    std::string rootLabel;    // 11 bytes of the first label in the root, empty when none
};

}  // namespace

// A finding, with the numbers CheckFound names for it; the caller adds what else it says.
static CheckFinding& Report(CheckState* st, CheckKind kind, const std::string& path, int cluster, CheckFound found,
                            long long a = 0, long long b = 0, long long c = 0, long long d = 0)
{
    // The initialiser is positional and must follow the field order of CheckFinding. The current
    // directory's index is stamped on here, so findings made outside the walk carry -1.
    st->report->findings.push_back(CheckFinding{kind, path, cluster, found, {a, b, c, d}, GeometryFinding(), "", "",
                                                "", {}, -1, st->directory});
    // The reference lives until the next Report, which may move the vector; callers use it at
    // once.
    return st->report->findings.back();
}

// The byte offsets of slots first to last of the directory being walked.
static std::vector<long> Slots(const CheckState* st, int first, int last)
{
    std::vector<long> out;
    // Both ends are included: first 4 and last 6 give three offsets.
    for (int i = first; i <= last; ++i) out.push_back((*st->offsets)[static_cast<size_t>(i)]);
    return out;
}

// Where the last finding's repair acts.
static void At(CheckState* st, std::vector<long> slots, int endAt = -1)
{
    // Acts on the newest finding, so it must come straight after its Report. Called without one,
    // it would overwrite the place of an earlier finding.
    st->report->findings.back().slots = std::move(slots);
    // A cluster number: the last one before the fault, or the last of a lost chain. -1 means there
    // is none, as when the very first cluster is shared.
    st->report->findings.back().endAt = endAt;
}

static const VolumeGeometry& Geo(const CheckState* st)
{
    return st->disk->geometry;
}

static uint16_t Entry(const CheckState* st, int cluster)
{
    // Chains are followed in the first table copy alone; the second is read just for the
    // comparison in CheckTables.
    return FatGetIn(st->disk->bytes.data() + DiskFatByte(*st->disk), Geo(st), cluster);
}

static bool IsData(const CheckState* st, int cluster)
{
    return IsDataCluster(Geo(st), cluster);
}

/* UTF-8 of name bytes, each byte that does not convert escaped. */
std::string ShownImageText(const uint8_t* bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length;) {
        uint8_t b = bytes[i];
        // The backslash is left out so that it comes out as \x5C, which keeps a real one apart
        // from the start of an escape.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A double-byte character first, then a single byte (the half-width katakana A1-DF).
        size_t step = IsLeadByte(b) && i + 1 < length && IsTrailByte(bytes[i + 1]) ? 2 : 1;
        char text[8];
        size_t n = 0;
        bool converted = b >= 0x80 && HostImageToUtf8(reinterpret_cast<const char*>(bytes + i), step, text,
                                                      sizeof text, &n) == 0 && n > 0;
        // A pair that does not convert is retried as its first byte alone; the second byte is then
        // judged by itself on the next turn.
        if (!converted && step == 2) {
            step = 1;
            converted = HostImageToUtf8(reinterpret_cast<const char*>(bytes + i), 1, text, sizeof text, &n) == 0 &&
                        n > 0;
        }
        if (converted) {
            out.append(text, n);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        i += step;
    }
    return out;
}

// The name of a slot as a report shows it: trailing spaces dropped, ".EXT" when there is one.
static std::string SlotName(const uint8_t* slot)
{
    // The base name goes through DisplayNameBytes, while the extension is taken from the slot as
    // stored. "README  " with "TXT" gives README.TXT, and an extension of three spaces gives no
    // dot.
    DirEntry e;
    std::memcpy(e.name, slot + kSlotName, 8);
    std::memcpy(e.extension, slot + kSlotExtension, 3);
    char name[8];
    DisplayNameBytes(e, name);
    size_t nameLength = 8, extensionLength = 3;
    while (nameLength > 0 && name[nameLength - 1] == ' ') --nameLength;
    while (extensionLength > 0 && slot[kSlotExtension + extensionLength - 1] == ' ') --extensionLength;
    std::string text = ShownImageText(reinterpret_cast<const uint8_t*>(name), nameLength);
    if (extensionLength > 0) text += "." + ShownImageText(slot + kSlotExtension, extensionLength);
    return text;
}

static std::string JoinPath(const std::string& directory, const std::string& name)
{
    // The root's path is itself a slash, so joining without this case would give "//A".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// What a walk along one entry's chain found.
struct ChainResult {
    // If A holds 5, 6, 7 and B runs 9, 6, 7, then B claims just 9 but has length 3, which is what
    // its size is compared with.
    std::vector<int> claimed;  // clusters taken for this entry, in chain order, up to a shared one
    long length;               // clusters in the chain up to its end or first fault, shared ones included
};

// Walks the chain of one entry and claims its clusters. A chain that runs into
// another entry's clusters is still counted to its end, as its size must match
// the whole chain; faults past that point belong to the other entry.
static ChainResult WalkChain(CheckState* st, const std::string& path, int first, long slotAt)
{
    ChainResult result = {{}, 0};
    // Must come before the table is read or a vector is indexed with first. The early returns
    // leave length 0 and register no owner, so a file with a nonzero size gets a size finding as
    // well.
    if (!IsData(st, first)) {
        Report(st, kCheckStartReserved, path, first, kFoundStartOutside, first, Geo(st).lastCluster);
        At(st, {slotAt});
        return result;
    }
    uint16_t value = Entry(st, first);
    if (value == 0) {
        Report(st, kCheckStartFree, path, first, kFoundStartFree, first);
        At(st, {slotAt});
        return result;
    }
    // The start cluster is itself marked reserved or bad. End marks from FF8 up lie above this
    // range, so a chain of one cluster passes.
    if (value >= 0xFF0 && value <= ChainEndThreshold) {
        Report(st, kCheckStartReserved, path, first,
               value == ChainEndThreshold ? kFoundStartBad : kFoundStartReservedValue, first, value);
        At(st, {slotAt});
        return result;
    }
    // Taken before the push, so it is the index the new owner is about to get.
    int me = static_cast<int>(st->owners.size());
    st->owners.push_back(Owner{path});
    // Belongs to this one walk; st->owner alone could not show a loop inside clusters that another
    // entry holds.
    std::vector<bool> visited(static_cast<size_t>(Geo(st).lastCluster) + 1, false);
    bool shared = false;
    int c = first, previous = -1;
    // Each step visits a new cluster, so the walk ends within as many steps as there are clusters.
    for (;;) {
        // With 5, 6, 7 and back to 6, cluster 6 is met again with length 3 and previous 7, so the
        // finding names 6 and endAt is 7. A loop met after a shared cluster is left to the entry
        // that owns it.
        if (visited[c]) {
            if (!shared) {
                Report(st, kCheckChainLoop, path, c, kFoundChainLoop, c, result.length);
                At(st, {slotAt}, previous);
            }
            break;
        }
        visited[c] = true;
        ++result.length;
        int holder = st->owner[c];
        // Reported once, at the first shared cluster. From there on nothing is claimed and no
        // fault is reported, but length keeps counting.
        if (!shared && holder >= 0 && holder != me) {
            Report(st, kCheckCrossLink, path, c, kFoundCrossLink, c).owner = st->owners[static_cast<size_t>(holder)].path;
            At(st, {slotAt}, previous);
            shared = true;
        }
        if (!shared) {
            st->owner[c] = me;
            result.claimed.push_back(c);
        }
        uint16_t next = Entry(st, c);
        // End marks must be taken before the tests below, which would otherwise see them as
        // numbers outside the volume.
        if (next >= 0xFF8) break;
        if (next == ChainEndThreshold) {
            if (!shared) {
                Report(st, kCheckChainBad, path, c, kFoundChainBad, c);
                At(st, {slotAt}, c);
            }
            break;
        }
        // Keeps next within the range that the table read below and the vectors at the top of the
        // loop rely on.
        if (!IsData(st, next)) {
            // 0 cannot come here: a free cluster is caught before it is entered.
            if (!shared) {
                Report(st, kCheckChainOutside, path, c, kFoundChainOutside, c, next);
                At(st, {slotAt}, c);
            }
            break;
        }
        // The finding names the free cluster, while endAt is the one pointing to it. The free
        // cluster is not counted in length.
        if (Entry(st, next) == 0) {
            if (!shared) {
                Report(st, kCheckChainFree, path, next, kFoundChainFree, c, next);
                At(st, {slotAt}, c);
            }
            break;
        }
        previous = c;
        c = next;
    }
    return result;
}

static bool IsDot(const uint8_t* slot)
{
    return std::memcmp(slot, ".          ", 11) == 0;
}

static bool IsDotDot(const uint8_t* slot)
{
    return std::memcmp(slot, "..         ", 11) == 0;
}

// The core's rule for stored 8.3 names: what it would never write.
static bool BadName(const uint8_t* name11)
{
    return !IsValidEntryName(name11);
}

/* True for label bytes: code page 932 characters, none FAT forbids, no dot, no leading space. */
bool LabelBytesValid(const uint8_t* label11)
{
    if (label11[0] == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        uint8_t b = label11[i];
        // In the first place this byte is how FAT stores a leading E5, so it is accepted there
        // although it is a control byte.
        if (i == 0 && b == kSlotKanjiE5) continue;
        // Pairs are taken whole before the single-byte tests, because a trail byte may equal a
        // forbidden sign such as the backslash. A lead byte in the last place has no partner and
        // is refused below.
        if (IsLeadByte(b) && i + 1 < 11 && IsTrailByte(label11[i + 1])) {
            ++i;
            continue;
        }
        // Above 7F only the half-width katakana stand alone.
        if (b >= 0x80 && !(b >= 0xA1 && b <= 0xDF)) return false;
        if (IsForbiddenNameByte(b) || b == '.') return false;
    }
    return true;
}

// Long-name slots waiting for their 8.3 entry.
struct LongNameRun {
    bool open;
    int firstSlot;
    // -1 marks a broken run: no slot number can match it, so the run stays broken until it is
    // reported.
    int expected;      // order number the next slot must carry; 0 once the run is complete
    uint8_t checksum;
};

// Ends an open run as an orphan and does nothing when none is open. The slot given is the one
// after the run: a run from 4 dropped at 7 is reported as 4 to 6.
static void DropRun(CheckState* st, LongNameRun* run, const std::string& directory, int cluster, int slot)
{
    if (!run->open) return;
    Report(st, kCheckLongNameOrphan, directory, cluster, kFoundLongNameOrphan, run->firstSlot, slot - 1);
    At(st, Slots(st, run->firstSlot, slot - 1));
    run->open = false;
}

// Checks one directory's slots; subdirectories found are added to pending.
static void CheckDirectory(CheckState* st, const PendingDirectory& d, const std::vector<uint8_t>& slots,
                           std::vector<PendingDirectory>* pending)
{
    bool root = d.cluster == 0;
    int count = static_cast<int>(slots.size() / kSlotSize);
    std::vector<std::string> names;
    LongNameRun run = {false, 0, 0, 0};
    bool sawDot = false, sawDotDot = false;
    // Declared outside the loop because the code after it needs the place of the end mark, or
    // count when there is none.
    int slotIndex = 0;
    for (; slotIndex < count; ++slotIndex) {
        const uint8_t* slot = slots.data() + static_cast<size_t>(slotIndex) * kSlotSize;
        long at = (*st->offsets)[static_cast<size_t>(slotIndex)];
        if (slot[0] == kSlotEnd) break;
        if (slot[0] == kSlotDeleted) {
            DropRun(st, &run, d.path, d.cluster, slotIndex);
            continue;
        }
        uint8_t attribute = slot[kSlotAttribute];
        // Compared as a whole and before the label test, since the long-name value contains the
        // volume label bit and such slots would otherwise be taken for labels.
        if (attribute == kAttrLongName) {
            if (Load16(slot + kSlotCluster) != 0)
                Report(st, kCheckSlotFields, d.path, d.cluster, kFoundLongNameCluster, slotIndex,
                       Load16(slot + kSlotCluster));
            // The condition is repeated so that At runs just when the finding above was added;
            // otherwise it would change an older one.
            if (Load16(slot + kSlotCluster) != 0) At(st, {at});
            if (slot[kLongType] != 0)
                Report(st, kCheckSlotFields, d.path, d.cluster, kFoundLongNameType, slotIndex, slot[kLongType]);
            if (slot[kLongType] != 0) At(st, {at});
            uint8_t order = slot[kLongOrder];
            int number = order & 0x1F;
            // A slot with the last mark starts a new name, so a run still open has lost its entry.
            if (order & kLongLastMark) {
                DropRun(st, &run, d.path, d.cluster, slotIndex);
                run = LongNameRun{number > 0, slotIndex, number - 1, slot[kLongChecksum]};
                // Number 0 cannot start a name. The run is opened as broken so that it is reported
                // as an orphan when it ends.
                if (number == 0) run = LongNameRun{true, slotIndex, -1, 0};
            } else if (!run.open || number != run.expected || number == 0 || slot[kLongChecksum] != run.checksum) {
                // A slot with no run before it opens a broken one, so that neighbouring stray
                // slots are gathered into one finding.
                if (!run.open) run = LongNameRun{true, slotIndex, -1, 0};
                run.expected = -1;  // broken: reported when the run ends
            } else {
                --run.expected;
            }
            continue;
        }
        std::string name = SlotName(slot);
        std::string path = JoinPath(d.path, name);
        if (run.open) {
            // The entry has come before the count reached 0, so the run is an orphan and not a
            // name with a wrong checksum.
            if (run.expected != 0) {
                DropRun(st, &run, d.path, d.cluster, slotIndex);
            } else if (LongNameChecksum(slot) != run.checksum) {
                Report(st, kCheckLongNameChecksum, path, d.cluster, kFoundLongNameChecksum, run.checksum,
                       LongNameChecksum(slot));
                // Points at the long-name slots, not at the 8.3 entry that follows them.
                At(st, Slots(st, run.firstSlot, slotIndex - 1));
            }
            // A run belongs to the entry directly after it. Left open, it would be held against
            // the next entry too.
            run.open = false;
        }
        int first = Load16(slot + kSlotCluster);
        uint32_t size = Load32(slot + kSlotSize32);
        bool directory = (attribute & kAttrDirectory) != 0;

        if (slot[kSlotCaseFlags] & kCaseNotShort) {
            Report(st, kCheckSlotFields, path, first, kFoundNotShortFlag, slot[kSlotCaseFlags]);
            At(st, {at});
        }
        // A slot with both bits set is treated as a directory.
        if ((attribute & kAttrVolumeLabel) && !directory) {
            if (size != 0) {
                Report(st, kCheckSlotFields, path, first, kFoundLabelSize, size);
                At(st, {at});
            }
            if (first != 0) {
                Report(st, kCheckSlotFields, path, first, kFoundLabelCluster, first);
                At(st, {at});
            }
            if (!root) {
                Report(st, kCheckLabel, path, d.cluster, kFoundLabelOutsideRoot);
                At(st, {at});
            } else if (!LabelBytesValid(slot)) {
                Report(st, kCheckLabel, path, d.cluster, kFoundLabelBytes);
                At(st, {at});
            }
            else if (st->rootLabel.empty())
                st->rootLabel.assign(reinterpret_cast<const char*>(slot), 11);
            // Labels skip the name and chain checks. If a label has a start cluster, its chain is
            // not claimed and turns up among the lost clusters unless another entry holds it.
            continue;
        }
        if (IsDot(slot) || IsDotDot(slot)) {
            bool dot = IsDot(slot);
            // With /A at cluster 5 and /A/B at 9, the entries in B must say 9 and 5. The ".." of A
            // must say 0, the number that stands for the root.
            int want = dot ? d.cluster : d.parent;
            // "." belongs in slot 0 and ".." in slot 1. In the root either one is out of place
            // wherever it stands.
            if (root || slotIndex != (dot ? 0 : 1)) {
                Report(st, kCheckDotEntries, path, first, kFoundDotMisplaced, slotIndex, dot ? 0 : 1);
                At(st, {at});
            } else if (!directory || first != want) {
                if (directory)
                    Report(st, kCheckDotEntries, d.path, first, kFoundDotCluster, dot ? 0 : 1, first, want);
                else
                    Report(st, kCheckDotEntries, d.path, first, kFoundDotNotDirectory, dot ? 0 : 1);
                At(st, {at});
            }
            (dot ? sawDot : sawDotDot) = true;
            // A faulty dot entry still counts as seen, so it is not reported as missing too. Its
            // chain is not walked, because it leads to clusters the directory or its parent
            // already holds and would look like a cross-link.
            continue;
        }

        if (BadName(slot)) {
            Report(st, kCheckBadName, path, first, kFoundBadName);
            At(st, {at});
        }
        // All 11 stored bytes are compared, files and directories together; labels and dot entries
        // are not in the list.
        std::string raw(reinterpret_cast<const char*>(slot), 11);
        for (const std::string& seen : names) {
            if (seen != raw) continue;
            Report(st, kCheckDuplicateName, path, first, kFoundDuplicateName);
            At(st, {at});
            // One finding per later entry: three equal names give two findings, none for the
            // first.
            break;
        }
        names.push_back(raw);

        if (directory) {
            ++st->report->directories;
            if (size != 0) {
                Report(st, kCheckDirectorySize, path, first, kFoundDirectorySize, size);
                At(st, {at});
            }
            if (first == 0) {
                Report(st, kCheckStartReserved, path, 0, kFoundDirectoryNoCluster);
                At(st, {at});
                // Cluster 0 stands for the root in PendingDirectory, so such an entry must not be
                // queued.
                continue;
            }
            // Asked before the walk, because WalkChain sets the owner of first itself. A directory
            // whose start is already taken is not queued, so one that points back to its own
            // ancestor cannot make the walk endless.
            bool claimed = IsData(st, first) && st->owner[first] < 0;
            ChainResult chain = WalkChain(st, path, first, at);
            if (claimed && !chain.claimed.empty())
                pending->push_back(PendingDirectory{path, first, d.cluster, chain.claimed});
            continue;
        }
        ++st->report->files;
        // Rounds up in 64 bits, as a size near 4 GiB plus the cluster size would overflow 32. With
        // clusters of 1024 bytes, size 1024 needs 1, size 1025 needs 2 and size 0 needs none.
        long needed = static_cast<long>((static_cast<uint64_t>(size) + Geo(st).clusterBytes - 1) / Geo(st).clusterBytes);
        // Start cluster 0 is right for an empty file. An empty file that does have a chain is
        // caught below, with 0 needed against at least 1 found.
        if (first == 0) {
            if (size != 0) {
                Report(st, kCheckSize, path, 0, kFoundSizeNoClusters, size);
                At(st, {at});
            }
            continue;
        }
        ChainResult chain = WalkChain(st, path, first, at);
        long have = chain.length;
        if (have != needed) {
            Report(st, kCheckSize, path, first, kFoundSizeChain, static_cast<long>(size), needed, have);
            At(st, {at});
        }
    }
    // Slots waiting when the directory ends have no entry to belong to.
    DropRun(st, &run, d.path, d.cluster, slotIndex);
    // Past the end mark nothing is live here, but tools that read on (fsck.fat) take such slots for entries.
    std::vector<long> past;
    // Starts after the end mark; without an end mark slotIndex equals count and nothing is looked
    // at.
    for (int i = slotIndex + 1; i < count; ++i) {
        uint8_t b = slots[static_cast<size_t>(i) * kSlotSize];
        if (b != kSlotEnd && b != kSlotDeleted) past.push_back((*st->offsets)[static_cast<size_t>(i)]);
    }
    if (!past.empty()) {
        Report(st, kCheckSlotFields, d.path, d.cluster, kFoundPastEndMark, static_cast<long>(past.size()), slotIndex);
        At(st, past);
    }
    // The value is a bit set: 1 for a missing ".", 2 for a missing "..", 3 for both. At is not
    // called, as there is no slot to point to.
    if (!root && !(sawDot && sawDotDot))
        Report(st, kCheckDotEntries, d.path, d.cluster, kFoundDotsMissing, (sawDot ? 0 : 1) | (sawDotDot ? 0 : 2));
}

static void CheckBootSector(CheckState* st)
{
    const DiskCopy& disk = *st->disk;
    const uint8_t* boot = DiskSector(disk, 0);
    // Stops here, since the tests below would judge bytes that the image does not hold.
    if (disk.state[0] == kSectorAbsent) {
        Report(st, kCheckBootSector, "", -1, kFoundBootAbsent);
        return;
    }
    long found = 0, wanted = 0;
    GeometryField field = BootSectorNotStandard(boot, &found, &wanted);
    // At most one of these two findings is made, the geometry's own first. The signature is tested
    // apart from both.
    if (disk.geometryFinding.field != kGeometryFieldNone)
        Report(st, kCheckBootSector, "", -1, kFoundBootLayout).geometry = disk.geometryFinding;
    else if (field != kGeometryFieldNone)
        Report(st, kCheckBootSector, "", -1, kFoundBootNotStandard, field, found, wanted);
    if (boot[kBootSignature] != 0x55 || boot[kBootSignature + 1] != 0xAA)
        Report(st, kCheckBootSector, "", -1, kFoundBootSignature);
}

static void CheckTables(CheckState* st)
{
    const VolumeGeometry& g = Geo(st);
    const uint8_t* first = st->disk->bytes.data() + DiskFatByte(*st->disk);
    const uint8_t* second = st->disk->bytes.data() + DiskSecondFatByte(*st->disk);
    // The raw bytes are compared first, then the entries one by one to count them and find the
    // first that differs.
    if (std::memcmp(first, second, static_cast<size_t>(g.fatBytes)) != 0) {
        int differing = 0, at = -1;
        for (int c = 0; c <= g.lastCluster; ++c) {
            if (FatGetIn(first, g, c) == FatGetIn(second, g, c)) continue;
            if (at < 0) at = c;
            ++differing;
        }
        // The bytes differ but no entry from 0 to lastCluster does, so the difference lies in
        // table space that belongs to no cluster.
        if (differing == 0)
            Report(st, kCheckTableCopies, "", -1, kFoundTablesDifferPastEnd);
        else
            Report(st, kCheckTableCopies, "", at, kFoundTablesDiffer, differing, at);
    }
    // zobrel-cli takes such a sector's clusters for unknown, not free, and
    // never writes it; the repair writes it as check reads it, zeros.
    int firstUnit = g.firstFatUnit, secondUnit = g.firstFatUnit + g.fatUnits;
    for (int i = 0; i < g.fatUnits; ++i)
        if (st->disk->state[firstUnit + i] == kSectorAbsent && st->disk->state[secondUnit + i] == kSectorAbsent)
            Report(st, kCheckTableCopies, "", -1, kFoundTableSectorsAbsent, firstUnit + i, secondUnit + i);
    // Entry 0 repeats the media byte below an F: media F9 must read FF9. Entry 1 must hold the end
    // mark.
    uint16_t media = FatGetIn(first, g, 0), mark = FatGetIn(first, g, 1);
    if (media != 0xF00 + g.media) Report(st, kCheckReservedEntry, "", 0, kFoundReservedEntry, 0, media, 0xF00 + g.media);
    if (mark != EndOfChain) Report(st, kCheckReservedEntry, "", 1, kFoundReservedEntry, 1, mark, EndOfChain);
}

static bool Allocated(const CheckState* st, int c)
{
    // A chain's last cluster counts as allocated, while one marked bad does not, so bad clusters
    // are neither lost nor in use.
    uint16_t v = Entry(st, c);
    return v != 0 && v != ChainEndThreshold;
}

static void CheckLostClusters(CheckState* st)
{
    int last = Geo(st).lastCluster;
    size_t entries = static_cast<size_t>(last) + 1;
    std::vector<bool> lost(entries, false), pointedAt(entries, false);
    for (int c = 2; c <= last; ++c) lost[c] = Allocated(st, c) && st->owner[c] < 0;
    for (int c = 2; c <= last; ++c) {
        int next = Entry(st, c);
        // Pointers from lost clusters to lost clusters alone are noted, so what stays unmarked is
        // the head of a lost chain.
        if (lost[c] && IsData(st, next) && lost[next]) pointedAt[next] = true;
    }
    // One finding per lost chain: heads first, then what is left (rings).
    std::vector<bool> done(entries, false);
    // For 10, 11, 12 the first pass starts at 10 and reports length 3. In a ring of 20 and 21 both
    // are pointed at, so the second pass starts at 20 and reports length 2.
    for (int pass = 0; pass < 2; ++pass) {
        for (int head = 2; head <= last; ++head) {
            if (!lost[head] || done[head] || (pass == 0 && pointedAt[head])) continue;
            long length = 0;
            int end = head;
            // Two lost chains that meet are not counted twice: the second stops at the first
            // cluster already done. IsData comes first because it guards the indexes.
            for (int c = head; IsData(st, c) && lost[c] && !done[c]; c = Entry(st, c)) {
                done[c] = true;
                ++length;
                end = c;
            }
            Report(st, kCheckLostClusters, "", head, kFoundLostClusters, length, head);
            // No directory entry leads here, so there are no slots, just the last cluster of the
            // chain.
            At(st, {}, end);
        }
    }
}

static void CheckRecords(CheckState* st)
{
    const DiskCopy& disk = *st->disk;
    const VolumeGeometry& g = Geo(st);
    for (const BadRecord& r : disk.badRecords) {
        // firstIndex at 0 or above means an earlier record already named the sector; below 0, the
        // sector lies outside the disk.
        if (r.firstIndex >= 0)
            Report(st, kCheckBadRecord, "", -1, kFoundRecordAgain, r.index, r.offset, r.sector, r.firstIndex);
        else
            Report(st, kCheckBadRecord, "", -1, kFoundRecordOutside, r.index, r.offset, r.sector, g.totalUnits - 1);
    }
    for (int s = 0; s < g.totalUnits; ++s) {
        if (disk.state[s] != kSectorShort) continue;
        int cluster = UnitCluster(g, s);
        if (disk.shortIndex >= 0)
            Report(st, kCheckShortRecord, "", cluster, kFoundShortRecord, disk.shortIndex,
                   static_cast<long>(disk.shortIndex) * kRecordSize, s);
        else
            Report(st, kCheckShortRecord, "", cluster, kFoundShortSector, s);
    }
    for (int c = 2; c <= g.lastCluster; ++c) {
        // Sectors missing from free or bad clusters cost no data and are passed over.
        if (!Allocated(st, c)) continue;
        int s = static_cast<int>(ClusterFirstUnit(g, c));
        int absent = 0, firstAbsent = -1;
        for (int k = 0; k < g.unitsPerCluster; ++k) {
            if (disk.state[s + k] != kSectorAbsent) continue;
            ++absent;
            if (firstAbsent < 0) firstAbsent = s + k;
        }
        if (absent == 0) continue;
        // Stays empty for a lost cluster, which no entry owns.
        std::string path = st->owner[c] >= 0 ? st->owners[static_cast<size_t>(st->owner[c])].path : "";
        // The test for 1 covers clusters of a single unit. A cluster missing in part names its
        // first absent unit; the last branch may compute the end of the run because there the
        // whole cluster is absent.
        if (absent == 1 || absent < g.unitsPerCluster)
            Report(st, kCheckAbsentSector, path, c, kFoundSectorAbsent, firstAbsent, c);
        else if (absent == 2)
            Report(st, kCheckAbsentSector, path, c, kFoundSectorsAbsent, s, c);
        else
            Report(st, kCheckAbsentSector, path, c, kFoundSectorRunAbsent, s, s + absent - 1, c);
    }
}

static void CheckLabel(CheckState* st)
{
    const uint8_t* boot = DiskSector(*st->disk, 0);
    // The label field exists only where the extended boot signature 29 stands before it.
    if (st->disk->state[0] == kSectorAbsent || boot[kBpbExtSignature] != 0x29) return;
    std::string bootLabel(reinterpret_cast<const char*>(boot + kBpbLabel), 11);
    bool bootNamed = bootLabel != "NO NAME    " && bootLabel != std::string(11, ' ') && bootLabel != std::string(11, '\0');
    // Without a label in the root, a finding needs a real name in the boot sector. With one, all
    // 11 bytes must agree, so a root label beside "NO NAME" is a finding too.
    if (st->rootLabel.empty() ? bootNamed : st->rootLabel != bootLabel) {
        CheckFinding& f = Report(st, kCheckLabel, "/", 0, kFoundLabelsDisagree);
        f.bootLabel = bootLabel;
        f.rootLabel = st->rootLabel;
    }
}

/* What the file at path is: records, a flat diskette, empty, or no image. */
ImageFileKind RecogniseImageFile(const char* path, const DiskCopy& disk, ImageFileFacts* facts)
{
    *facts = ImageFileFacts();
    uint8_t start[kUnitSize] = {};
    long size = 0;
    // A file that cannot be opened keeps size 0 and is classed as empty further down.
    if (std::FILE* f = std::fopen(path, "rb")) {
        size_t got = std::fread(start, 1, sizeof start, f);
        if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        std::fclose(f);
        if (got < sizeof start) std::memset(start + got, 0, sizeof start - got);
    }
    facts->size = size;
    // A record image starts with a unit number below 5760; a flat diskette
    // with a jump and a parameter block, ending in 55 AA.
    VolumeGeometry g;
    // A diskette starting EB 3C 90 reads as a number in the millions, far above any unit. A record
    // for unit 235 starts EB 00 00 00, reads as 235 and is not mistaken for a jump.
    bool bootSector = size >= kUnitSize && Load32(start) >= static_cast<uint32_t>(kMaxUnitCount) &&
                      (start[0] == 0xEB || start[0] == 0xE9) && BootSectorGeometry(start, &g).field != kGeometryNoBootSector &&
                      start[kBootSignature] == 0x55 && start[kBootSignature + 1] == 0xAA;
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    bool standardSize = false;
    // A file of exactly a standard diskette's size counts as flat even when its first sector is no
    // boot sector.
    for (int i = 0; i < count; ++i) standardSize = standardSize || size == static_cast<long>(DiskBytesOf(table[i].geometry));
    if (standardSize || bootSector) {
        facts->diskette = size == static_cast<long>(DiskBytesOf(Geometry720K())) &&
                          BootSectorGeometry(start, &g).field == kGeometryFieldNone &&
                          StandardGeometryOf(g) == StandardGeometryNamed("720");
        return kImageFileFlat;
    }
    if (size == 0) return kImageFileEmpty;
    // A sector named twice is a damaged image's; a sector outside the disk, in
    // most records, is what text and random bytes give.
    long bad = 0;
    // Records that repeat a sector are not counted here, as firstIndex is set for them.
    for (const BadRecord& r : disk.badRecords) bad += r.firstIndex < 0 ? 1 : 0;
    // A tie still passes as an image: 10 good records and 10 outside the disk are accepted, 10 and
    // 11 are not.
    if (disk.records == 0 || bad > disk.records) {
        facts->strayRecords = bad;
        facts->records = static_cast<long>(disk.badRecords.size()) + disk.records;
        return kImageFileNoImage;
    }
    return kImageFileRecords;
}

/* Check the volume in disk; findings in the order the checks run. */
void CheckDisk(const DiskCopy& disk, CheckReport* report)
{
    // Everything is reset, so a report may be used again for another run.
    report->findings.clear();
    report->files = 0;
    report->directories = 0;
    report->clustersInUse = 0;
    report->directorySlots.clear();
    report->directoryClusters.clear();
    report->parentClusters.clear();
    const VolumeGeometry& g = disk.geometry;
    CheckState st = {&disk, report, -1, nullptr, std::vector<int>(static_cast<size_t>(g.lastCluster) + 1, -1), {},
                     std::string()};
    CheckBootSector(&st);
    CheckTables(&st);

    std::vector<PendingDirectory> pending;
    pending.push_back(PendingDirectory{"/", 0, 0, {}});
    // Goes by index because CheckDirectory appends to pending during the loop. A queued
    // subdirectory has claimed at least one cluster of its own, so the queue comes to an end.
    for (size_t next = 0; next < pending.size(); ++next) {
        // A copy, not a reference: pending may move its elements when CheckDirectory adds to it.
        PendingDirectory d = pending[next];
        std::vector<uint8_t> slots;
        std::vector<long> offsets;
        if (d.cluster == 0) {
            long root = static_cast<long>(DiskRootByte(disk));
            slots.assign(disk.bytes.begin() + root, disk.bytes.begin() + root + g.rootEntries * kSlotSize);
            for (int i = 0; i < g.rootEntries; ++i) offsets.push_back(root + i * kSlotSize);
        } else {
            for (int c : d.clusters) {
                const uint8_t* p = DiskSector(disk, static_cast<int>(ClusterFirstUnit(g, c)));
                slots.insert(slots.end(), p, p + g.clusterBytes);
                // Offsets are gathered in chain order beside the slots, so index i means the same
                // slot in both even when the clusters lie apart. With 1024-byte clusters 5 and 9,
                // slot 32 is the first in cluster 9.
                long base = static_cast<long>(ClusterFirstUnit(g, c)) * kUnitSize;
                for (int i = 0; i < g.clusterBytes / kSlotSize; ++i) offsets.push_back(base + i * kSlotSize);
            }
        }
        // The three lists grow together, so the index a finding carries in directory fits all of
        // them.
        report->directorySlots.push_back(offsets);
        report->directoryClusters.push_back(d.cluster);
        report->parentClusters.push_back(d.parent);
        st.directory = static_cast<int>(next);
        // Taken after the push, which may have moved the earlier lists, and not pushed to again
        // until this directory is done.
        st.offsets = &report->directorySlots.back();
        CheckDirectory(&st, d, slots, &pending);
    }
    st.directory = -1;
    st.offsets = nullptr;
    CheckLabel(&st);
    CheckLostClusters(&st);
    CheckRecords(&st);
    // Counted from the table, not from the walk, so lost clusters are included.
    for (int c = 2; c <= g.lastCluster; ++c)
        if (Allocated(&st, c)) ++report->clustersInUse;
}

