// The repair: check's findings set right in the flat copy, round by round,
// and the repaired diskette written as a new image file that replaces the old in one rename.
#include "disk/repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "host/host.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/fat.h"
#include "volume/names.h"

// Enough for every chain of the table to be cut once and every slot fixed;
// each round repairs at least one finding or the repair stops.
constexpr int kMaxRounds = 64;

namespace {

struct RepairState {
    DiskCopy* disk;
    bool salvage;
    std::vector<RepairLine>* lines;
    int nextChk;   // number of the next FILEnnnn.CHK
};

}  // namespace

static const VolumeGeometry& Geo(const RepairState* rs)
{
    return rs->disk->geometry;
}

static bool IsData(const RepairState* rs, int c)
{
    return IsDataCluster(Geo(rs), c);
}

static uint8_t* Table(RepairState* rs)
{
    return rs->disk->bytes.data() + DiskFatByte(*rs->disk);
}

static uint16_t Get(RepairState* rs, int c)
{
    return FatGetIn(Table(rs), Geo(rs), c);
}

// Table entries go to the first copy; the round's end copies it to the second.
static void Set(RepairState* rs, int c, uint16_t value)
{
    FatSetIn(Table(rs), Geo(rs), c, value);
}

// The first unit of a data cluster.
static int ClusterUnit(const RepairState* rs, int c)
{
    return static_cast<int>(ClusterFirstUnit(Geo(rs), c));
}

static uint8_t* SlotAt(RepairState* rs, long at)
{
    return rs->disk->bytes.data() + at;
}

// What was done about f, with the numbers RepairAction names for it; the
// caller adds the name where one goes with it.
static RepairDone& Done(RepairState* rs, const CheckFinding& f, RepairAction action, long a = 0, long b = 0, long c = 0)
{
    RepairDone done;
    done.action = action;
    done.value[0] = a;
    done.value[1] = b;
    done.value[2] = c;
    rs->lines->push_back(RepairLine{f, done});
    return rs->lines->back().done;
}

// Frees the chain from first on, as far as it runs through allocated data
// clusters, at most as many steps as there are clusters.
static void FreeFrom(RepairState* rs, int first)
{
    int c = first;
    for (int steps = 0; steps < Geo(rs).dataClusters && IsData(rs, c); ++steps) {
        uint16_t next = Get(rs, c);
        if (next == 0) break;
        Set(rs, c, 0);
        c = next;
    }
}

// The clusters of the chain from first, up to an end mark, a fault or a repeat.
static std::vector<int> ChainOf(RepairState* rs, int first)
{
    std::vector<int> chain;
    std::vector<bool> seen(static_cast<size_t>(Geo(rs).lastCluster) + 1, false);
    for (int c = first; IsData(rs, c) && !seen[c] && Get(rs, c) != 0; c = Get(rs, c)) {
        seen[c] = true;
        chain.push_back(c);
        uint16_t next = Get(rs, c);
        if (next >= ChainEndThreshold) break;
    }
    return chain;
}

static bool IsDotName(const uint8_t* s)
{
    return std::memcmp(s, ".          ", 11) == 0 || std::memcmp(s, "..         ", 11) == 0;
}

static bool NameTaken(RepairState* rs, const std::vector<long>& slots, const uint8_t* name11, long except)
{
    for (long at : slots) {
        const uint8_t* s = SlotAt(rs, at);
        if (s[0] == kSlotEnd) break;
        if (at == except || !IsLiveSlot(s)) continue;
        if (std::memcmp(s, name11, 11) == 0) return true;
    }
    return false;
}

// A free unique name for the slot at at: its bytes with every byte FAT
// forbids turned into '_', then, while taken, a "~N" tail on the name part.
static void RenameUnique(RepairState* rs, const CheckFinding& f, const std::vector<long>& slots, long at)
{
    uint8_t* s = SlotAt(rs, at);
    uint8_t name[11];
    std::memcpy(name, s, 11);
    MendEntryName(name);
    uint8_t candidate[11];
    std::memcpy(candidate, name, 11);
    for (int n = 1; n < 1000000 && NameTaken(rs, slots, candidate, at); ++n) {
        std::memcpy(candidate, name, 11);
        char tail[12];
        int length = std::snprintf(tail, sizeof tail, "~%d", n);
        int keep = 0;
        while (keep < 8 && candidate[keep] != ' ') ++keep;
        if (keep > 8 - length) keep = 8 - length;
        // A double-byte character is not cut in half by the tail.
        for (int i = 0; i < keep; ++i)
            if (IsLeadByte(candidate[i]) && i + 1 == keep) keep = i;
        std::memset(candidate + keep, ' ', 8 - keep);
        std::memcpy(candidate + keep, tail, static_cast<size_t>(length));
    }
    std::memcpy(s, candidate, 11);
    Done(rs, f, kRepairRenamed).name.assign(reinterpret_cast<const char*>(candidate), 11);
}

// Slots from index from on to the directory's end set to 0: an entry put in
// the end slot moves the end on, and what lay past the end (dead here, but
// read by tools that do not stop there) must not come alive behind it.
static void ClearFrom(RepairState* rs, const std::vector<long>& slots, size_t from)
{
    for (size_t i = from; i < slots.size(); ++i) std::memset(SlotAt(rs, slots[i]), 0, kSlotSize);
}

// Marks slots deleted.
static void DeleteSlots(RepairState* rs, const std::vector<long>& slots)
{
    for (long at : slots) SlotAt(rs, at)[0] = kSlotDeleted;
}

// The entry's chain no longer holds what it did: the entry keeps no cluster.
static void EmptyEntry(RepairState* rs, long at)
{
    uint8_t* s = SlotAt(rs, at);
    Store16(s + kSlotCluster, 0);
    Store32(s + kSlotSize32, 0);
}

// True when the cluster still holds a folder: '.' naming the cluster itself
// and '..' its parent (0 for the root), both marked as directories. Such a
// cluster is taken for the folder's, whatever the table says.
static bool HoldsFolder(RepairState* rs, int cluster, int parent)
{
    if (!IsData(rs, cluster)) return false;
    const uint8_t* p = DiskSector(*rs->disk, ClusterUnit(rs, cluster));
    const uint8_t* q = p + kSlotSize;
    return std::memcmp(p, ".          ", 11) == 0 && (p[kSlotAttribute] & kAttrDirectory) &&
           Load16(p + kSlotCluster) == cluster && std::memcmp(q, "..         ", 11) == 0 &&
           (q[kSlotAttribute] & kAttrDirectory) && Load16(q + kSlotCluster) == parent;
}

// The first cluster of the directory whose entry the finding concerns'
// parent: the directory being walked when the entry was found.
static int ParentOf(const CheckFinding& f, const CheckReport& report)
{
    if (f.directory < 0 || static_cast<size_t>(f.directory) >= report.directoryClusters.size()) return -1;
    return report.directoryClusters[static_cast<size_t>(f.directory)];
}

// A folder whose first cluster another chain claims keeps it when the
// cluster still holds the folder: every link of another chain into the
// cluster is cut there, and an entry other than the folder's that starts
// in it is made empty. False when another directory starts there too.
static bool KeepFolderCluster(RepairState* rs, const CheckFinding& f, const CheckReport& report, long folderAt)
{
    int cluster = f.cluster;
    std::vector<long> starting;
    for (const std::vector<long>& slots : report.directorySlots) {
        for (long at : slots) {
            const uint8_t* s = SlotAt(rs, at);
            if (s[0] == kSlotEnd) break;
            if (at == folderAt || !IsLiveSlot(s)) continue;
            if (IsDotName(s) || Load16(s + kSlotCluster) != cluster) continue;
            if (s[kSlotAttribute] & kAttrDirectory) return false;
            starting.push_back(at);
        }
    }
    for (long at : starting) EmptyEntry(rs, at);
    std::vector<int> cut;
    for (int c = 2; c <= Geo(rs).lastCluster; ++c)
        if (c != cluster && Get(rs, c) == cluster) cut.push_back(c);
    for (int c : cut) Set(rs, c, EndOfChain);
    Done(rs, f, kRepairFolderKept, cluster, cut.empty() ? -1 : cut[0], starting.empty() ? 0 : 1);
    return true;
}

// A second chain that runs into a first one gets its own copies of the shared
// clusters when the free clusters can hold them; else it is cut there. Where
// the shared cluster is a folder's first and still holds the folder, the
// folder keeps it and the other chain is cut.
static void SeparateCrossLink(RepairState* rs, const CheckFinding& f, const CheckReport& report)
{
    long at = f.slots.empty() ? -1 : f.slots.back();
    bool isDirectory = at >= 0 && (SlotAt(rs, at)[kSlotAttribute] & kAttrDirectory);
    if (isDirectory && f.endAt < 0 && HoldsFolder(rs, f.cluster, ParentOf(f, report)) &&
        KeepFolderCluster(rs, f, report, at))
        return;
    if (!isDirectory && at >= 0) {
        for (size_t i = 1; i < report.directoryClusters.size(); ++i) {
            if (report.directoryClusters[i] != f.cluster || !HoldsFolder(rs, f.cluster, report.parentClusters[i])) continue;
            if (f.endAt >= 0) {
                Set(rs, f.endAt, EndOfChain);
                Done(rs, f, kRepairChainEndedAtFolder, f.endAt, f.cluster);
            } else {
                EmptyEntry(rs, at);
                Done(rs, f, kRepairEmptiedForFolder, f.cluster);
            }
            return;
        }
    }
    std::vector<int> shared = ChainOf(rs, f.cluster);
    std::vector<int> spare;
    for (int c = 2; c <= Geo(rs).lastCluster && spare.size() < shared.size(); ++c)
        if (Get(rs, c) == 0 && c != f.cluster) spare.push_back(c);
    bool directory = at >= 0 && (SlotAt(rs, at)[kSlotAttribute] & kAttrDirectory);
    if (!directory && !shared.empty() && spare.size() == shared.size()) {
        for (size_t i = 0; i < shared.size(); ++i) {
            std::memcpy(rs->disk->bytes.data() + static_cast<size_t>(ClusterUnit(rs, spare[i])) * kUnitSize,
                        DiskSector(*rs->disk, ClusterUnit(rs, shared[i])), static_cast<size_t>(Geo(rs).clusterBytes));
            for (int k = 0; k < Geo(rs).unitsPerCluster; ++k) rs->disk->state[ClusterUnit(rs, spare[i]) + k] = kSectorPresent;
            Set(rs, spare[i], i + 1 < shared.size() ? static_cast<uint16_t>(spare[i + 1]) : EndOfChain);
        }
        if (f.endAt >= 0) Set(rs, f.endAt, static_cast<uint16_t>(spare[0]));
        else if (at >= 0) Store16(SlotAt(rs, at) + kSlotCluster, static_cast<uint16_t>(spare[0]));
        Done(rs, f, kRepairSharedCopied, static_cast<long>(shared.size()), spare[0]);
        return;
    }
    if (f.endAt >= 0) {
        Set(rs, f.endAt, EndOfChain);
        Done(rs, f, kRepairChainEnded, f.endAt);
    } else if (at >= 0) {
        SlotAt(rs, at)[0] = kSlotDeleted;
        Done(rs, f, kRepairNoRoomRemoved);
    }
}

// '.' and '..' of a subdirectory rewritten in slots 0 and 1; an entry there is
// moved to a free slot first. False when there is no free slot for it.
static bool FixDots(RepairState* rs, const CheckFinding& f, const CheckReport& report)
{
    const std::vector<long>& slots = report.directorySlots[static_cast<size_t>(f.directory)];
    int self = report.directoryClusters[static_cast<size_t>(f.directory)];
    int parent = report.parentClusters[static_cast<size_t>(f.directory)];
    if (self == 0 || slots.size() < 2) return false;
    for (int i = 0; i < 2; ++i) {
        uint8_t* s = SlotAt(rs, slots[static_cast<size_t>(i)]);
        const char* name = i == 0 ? ".          " : "..         ";
        bool live = s[0] != kSlotEnd && s[0] != kSlotDeleted;
        if (live && std::memcmp(s, name, 11) != 0) {
            // Move the entry to the first free slot after 1 (an end slot moves the end on).
            size_t to = 2;
            while (to < slots.size() && SlotAt(rs, slots[to])[0] != kSlotEnd && SlotAt(rs, slots[to])[0] != kSlotDeleted) ++to;
            if (to >= slots.size()) return false;
            if (SlotAt(rs, slots[to])[0] == kSlotEnd) ClearFrom(rs, slots, to + 1);
            std::memcpy(SlotAt(rs, slots[to]), s, kSlotSize);
        } else if (s[0] == kSlotEnd) {
            ClearFrom(rs, slots, static_cast<size_t>(i) + 1);
        }
        std::memset(s, 0, kSlotSize);
        std::memcpy(s, name, 11);
        s[kSlotAttribute] = kAttrDirectory;
        Store16(s + kSlotCluster, static_cast<uint16_t>(i == 0 ? self : parent));
    }
    Done(rs, f, kRepairDotsRewritten);
    return true;
}

// A lost chain kept as FILEnnnn.CHK in the root, or freed.
static void RepairLost(RepairState* rs, const CheckFinding& f, const CheckReport& report)
{
    // The lost clusters of this chain, from its head to the last one check
    // counted (a lost chain may run on into a file's chain).
    std::vector<int> chain;
    for (int c = f.cluster; IsData(rs, c) && chain.size() < static_cast<size_t>(Geo(rs).dataClusters); c = Get(rs, c)) {
        chain.push_back(c);
        if (c == f.endAt) break;
    }
    if (rs->salvage && !chain.empty()) {
        const std::vector<long>& root = report.directorySlots[0];
        long free = -1;
        size_t i = 0;
        for (; i < root.size(); ++i) {
            uint8_t first = SlotAt(rs, root[i])[0];
            if (first == kSlotDeleted || first == kSlotEnd) {
                free = root[i];
                if (first == kSlotEnd) ClearFrom(rs, root, i + 1);
                break;
            }
        }
        while (free >= 0 && rs->nextChk < 10000) {
            char name[24];
            std::snprintf(name, sizeof name, "FILE%04dCHK", rs->nextChk++ % 10000);
            if (NameTaken(rs, root, reinterpret_cast<uint8_t*>(name), -1)) continue;
            uint8_t* s = SlotAt(rs, free);
            std::memset(s, 0, kSlotSize);
            std::memcpy(s, name, 11);
            s[kSlotAttribute] = kAttrArchive;
            Store16(s + kSlotCluster, static_cast<uint16_t>(f.cluster));
            Store32(s + kSlotSize32, static_cast<uint32_t>(chain.size() * static_cast<size_t>(Geo(rs).clusterBytes)));
            // A chain that ran on into another's or looped ends with its last lost cluster.
            if (Get(rs, chain.back()) < ChainEndThreshold) Set(rs, chain.back(), EndOfChain);
            Done(rs, f, kRepairKeptAsChk, (rs->nextChk - 1) % 10000);
            return;
        }
    }
    for (int c : chain) Set(rs, c, 0);
    Done(rs, f, kRepairClustersFreed, static_cast<long>(chain.size()));
}

// Sizes made to fit their chains, chains freed past their size.
static void RepairSize(RepairState* rs, const CheckFinding& f)
{
    uint8_t* s = SlotAt(rs, f.slots.back());
    int first = Load16(s + kSlotCluster);
    uint32_t size = Load32(s + kSlotSize32);
    std::vector<int> chain = IsData(rs, first) ? ChainOf(rs, first) : std::vector<int>();
    uint64_t capacity = static_cast<uint64_t>(chain.size()) * static_cast<uint64_t>(Geo(rs).clusterBytes);
    if (size > capacity || (size == 0 && chain.empty())) {
        Store32(s + kSlotSize32, static_cast<uint32_t>(capacity));
        if (chain.empty()) Store16(s + kSlotCluster, 0);
        Done(rs, f, kRepairSizeSet, static_cast<long>(capacity));
        return;
    }
    size_t keep = static_cast<size_t>((static_cast<uint64_t>(size) + Geo(rs).clusterBytes - 1) / Geo(rs).clusterBytes);
    if (keep == 0) {
        Store16(s + kSlotCluster, 0);
        FreeFrom(rs, chain[0]);
        Done(rs, f, kRepairChainFreedSizeZero, static_cast<long>(chain.size()));
        return;
    }
    int past = Get(rs, chain[keep - 1]);
    Set(rs, chain[keep - 1], EndOfChain);
    if (IsData(rs, past)) FreeFrom(rs, past);
    Done(rs, f, kRepairChainCut, static_cast<long>(keep), static_cast<long>(chain.size() - keep));
}

// The root's label entry's 11 bytes, null when it has none.
static const uint8_t* RootLabel(const DiskCopy& disk)
{
    for (int i = 0; i < disk.geometry.rootEntries; ++i) {
        const uint8_t* slot = disk.bytes.data() + DiskRootByte(disk) + static_cast<size_t>(i) * kSlotSize;
        if (slot[0] == 0) break;
        if (slot[0] != kSlotDeleted && slot[kSlotAttribute] == kAttrVolumeLabel) return slot + kSlotName;
    }
    return nullptr;
}

// One finding set right. False when it cannot be (the line says so).
static bool RepairFinding(RepairState* rs, const CheckFinding& f, const CheckReport& report)
{
    DiskCopy& disk = *rs->disk;
    long at = f.slots.empty() ? -1 : f.slots.back();
    switch (f.kind) {
    case kCheckBootSector: {
        // A volume without a boot sector (absent, or all zeros, as the window
        // program leaves an empty file it wrote into) gets a fresh one; one of
        // another layout may describe the volume rightly and is left alone.
        uint8_t* boot = disk.bytes.data();
        bool none = true;
        for (int i = 0; i < kUnitSize && none; ++i) none = boot[i] == 0;
        if (!none) return false;
        const uint8_t* label = RootLabel(disk);
        // The serial comes from the volume's own sectors, so repairing the same image gives the same bytes.
        uint32_t serial = 2166136261u;
        for (int i = kUnitSize; i < disk.geometry.firstDataUnit * kUnitSize; ++i) serial = (serial ^ boot[i]) * 16777619u;
        DiskCopy fresh;
        FormatDisk(&fresh, disk.geometry, label, serial, 0, 0);
        std::memcpy(boot, fresh.bytes.data(), kUnitSize);
        disk.state[0] = kSectorPresent;
        const StandardGeometry* standard = StandardGeometryOf(disk.geometry);
        Done(rs, f, kRepairFreshBoot).name = standard != nullptr ? standard->name : "";
        return true;
    }
    case kCheckShortRecord:
    case kCheckAbsentSector:
        // Rewriting the sector makes its record whole; what it lacked reads as zeros, as before.
        for (int s = 0; s < disk.geometry.totalUnits; ++s)
            if (disk.state[s] != kSectorPresent && (f.kind == kCheckShortRecord ? disk.state[s] == kSectorShort
                                                     : s >= ClusterUnit(rs, f.cluster) &&
                                                           s < ClusterUnit(rs, f.cluster) + disk.geometry.unitsPerCluster))
                disk.state[s] = kSectorPresent;
        Done(rs, f, kRepairSectorWritten);
        return true;
    case kCheckTableCopies: {
        // The first copy wins unless its reserved entries show it is the damaged one.
        const VolumeGeometry& g = disk.geometry;
        size_t fatBytes = static_cast<size_t>(g.fatBytes);
        uint8_t* first = disk.bytes.data() + DiskFatByte(disk);
        const uint8_t* second = disk.bytes.data() + DiskSecondFatByte(disk);
        bool firstSound = FatGetIn(first, g, 0) == 0xF00 + g.media && FatGetIn(first, g, 1) == EndOfChain &&
                          disk.state[g.firstFatUnit] != kSectorAbsent;
        bool secondSound = FatGetIn(second, g, 0) == 0xF00 + g.media && FatGetIn(second, g, 1) == EndOfChain;
        if (std::memcmp(first, second, fatBytes) == 0) {
            Done(rs, f, kRepairTableSectorsWritten);
        } else if (!firstSound && secondSound) {
            std::memmove(first, second, fatBytes);
            Done(rs, f, kRepairFirstFromSecond);
        } else {
            Done(rs, f, kRepairSecondFromFirst);
        }
        std::memcpy(disk.bytes.data() + DiskSecondFatByte(disk), first, fatBytes);
        for (int s = 0; s < 2 * g.fatUnits; ++s) disk.state[g.firstFatUnit + s] = kSectorPresent;
        return true;
    }
    case kCheckReservedEntry:
        Set(rs, f.cluster, f.cluster == 0 ? static_cast<uint16_t>(0xF00 + Geo(rs).media) : EndOfChain);
        Done(rs, f, kRepairReservedEntrySet, f.cluster == 0 ? 0xF00 + Geo(rs).media : EndOfChain);
        return true;
    case kCheckChainLoop:
    case kCheckChainOutside:
    case kCheckChainFree:
    case kCheckChainBad:
        if (f.endAt < 0) return false;
        Set(rs, f.endAt, EndOfChain);
        Done(rs, f, kRepairChainEnded, f.endAt);
        return true;
    case kCheckCrossLink:
        SeparateCrossLink(rs, f, report);
        return true;
    case kCheckStartFree:
    case kCheckStartReserved:
        if (at < 0) return false;
        // A data cluster marked bad or reserved still holds the entry's first bytes: it ends the chain instead.
        if (IsData(rs, f.cluster) && Get(rs, f.cluster) >= 0xFF0 && Get(rs, f.cluster) <= ChainEndThreshold) {
            Set(rs, f.cluster, EndOfChain);
            Done(rs, f, kRepairEndMarkSet);
            return true;
        }
        if ((SlotAt(rs, at)[kSlotAttribute] & kAttrDirectory) && f.kind == kCheckStartFree &&
            HoldsFolder(rs, f.cluster, ParentOf(f, report))) {
            // The table lost the folder, the cluster did not: mended to the folder, with its files.
            Set(rs, f.cluster, EndOfChain);
            Done(rs, f, kRepairFolderKeptOneCluster);
        } else if (SlotAt(rs, at)[kSlotAttribute] & kAttrDirectory) {
            SlotAt(rs, at)[0] = kSlotDeleted;
            Done(rs, f, kRepairDirectoryRemoved);
        } else {
            EmptyEntry(rs, at);
            Done(rs, f, kRepairEntryEmptied);
        }
        return true;
    case kCheckSize:
        if (at < 0) return false;
        RepairSize(rs, f);
        return true;
    case kCheckDirectorySize:
        Store32(SlotAt(rs, at) + kSlotSize32, 0);
        Done(rs, f, kRepairSizeSet, 0);
        return true;
    case kCheckDotEntries:
        if (at >= 0 && (f.path == "/." || f.path == "/.." || f.found == kFoundDotMisplaced)) {
            SlotAt(rs, at)[0] = kSlotDeleted;
            Done(rs, f, kRepairEntryRemoved);
            return true;
        }
        if (f.directory < 0 || !FixDots(rs, f, report)) return false;
        return true;
    case kCheckLongNameOrphan:
    case kCheckLongNameChecksum:
        DeleteSlots(rs, f.slots);
        Done(rs, f, kRepairLongNameRemoved, static_cast<long>(f.slots.size()));
        return true;
    case kCheckBadName:
    case kCheckDuplicateName:
        if (at < 0 || f.directory < 0) return false;
        RenameUnique(rs, f, report.directorySlots[static_cast<size_t>(f.directory)], at);
        return true;
    case kCheckSlotFields: {
        if (at < 0) return false;
        if (f.slots.size() > 1 || f.found == kFoundPastEndMark) {
            for (long past : f.slots) std::memset(SlotAt(rs, past), 0, kSlotSize);
            Done(rs, f, kRepairSetToZero);
            return true;
        }
        uint8_t* s = SlotAt(rs, at);
        if (s[kSlotAttribute] == kAttrLongName) {
            Store16(s + kSlotCluster, 0);
            s[kLongType] = 0;
        } else if (s[kSlotAttribute] & kAttrVolumeLabel && !(s[kSlotAttribute] & kAttrDirectory) &&
                   (Load16(s + kSlotCluster) != 0 || Load32(s + kSlotSize32) != 0)) {
            Store16(s + kSlotCluster, 0);
            Store32(s + kSlotSize32, 0);
        }
        s[kSlotCaseFlags] = static_cast<uint8_t>(s[kSlotCaseFlags] & ~kCaseNotShort);
        Done(rs, f, kRepairSetToZero);
        return true;
    }
    case kCheckLabel: {
        uint8_t* boot = disk.bytes.data();
        const uint8_t* bootLabel = boot + kBpbLabel;
        // A label that says something: one a root label may be set back to.
        bool bootNamed = boot[kBpbExtSignature] == 0x29 && LabelBytesValid(bootLabel) &&
                         std::memcmp(bootLabel, "NO NAME    ", 11) != 0;
        if (at >= 0) {
            if (f.directory == 0 && bootNamed) {
                std::memcpy(SlotAt(rs, at), bootLabel, 11);
                Done(rs, f, kRepairLabelFromBoot).name.assign(reinterpret_cast<const char*>(bootLabel), 11);
            } else {
                SlotAt(rs, at)[0] = kSlotDeleted;
                Done(rs, f, kRepairLabelRemoved);
            }
            return true;
        }
        // Labels that disagree: the boot sector's, written when the volume is
        // named, wins over the root's, in a slot more often written; with no
        // root label the boot sector's goes.
        const std::vector<long>& root = report.directorySlots[0];
        const uint8_t* label = nullptr;
        for (long r : root) {
            const uint8_t* s = SlotAt(rs, r);
            if (s[0] == kSlotEnd) break;
            if (IsLiveSlot(s) && IsVolumeLabelAttribute(s[kSlotAttribute])) {
                label = s;
                break;
            }
        }
        if (label != nullptr && bootNamed) {
            std::memcpy(const_cast<uint8_t*>(label), bootLabel, 11);
            Done(rs, f, kRepairRootLabelFromBoot);
            return true;
        }
        std::memcpy(boot + kBpbLabel, label != nullptr ? reinterpret_cast<const char*>(label) : "NO NAME    ", 11);
        Done(rs, f, kRepairBootLabelFromRoot);
        return true;
    }
    case kCheckLostClusters:
        RepairLost(rs, f, report);
        return true;
    case kCheckBadRecord:  // left out by the writing, said by RepairDisk
    case kCheckKindCount:
        break;
    }
    return false;
}

// The order of repair within a round: what the later findings rest on first.
static int Stage(CheckKind kind)
{
    switch (kind) {
    case kCheckShortRecord:
    case kCheckAbsentSector:
    case kCheckTableCopies:
    case kCheckReservedEntry:
        return 0;
    case kCheckChainLoop:
    case kCheckChainOutside:
    case kCheckChainFree:
    case kCheckChainBad:
        return 1;
    case kCheckCrossLink:
        return 2;
    case kCheckStartFree:
    case kCheckStartReserved:
    case kCheckDotEntries:
    case kCheckSlotFields:
    case kCheckLabel:
    case kCheckDirectorySize:
        return 3;
    case kCheckLongNameOrphan:
    case kCheckLongNameChecksum:
        return 4;
    case kCheckBadName:
    case kCheckDuplicateName:
        return 5;
    case kCheckSize:
        return 6;
    default:
        return 7;  // lost clusters: only once every chain is right
    }
}

/* Repair disk in place; kVolumeOk, kVolumeRepaired or kVolumeImageBad. */
VolumeResult RepairDisk(DiskCopy* disk, bool salvage, std::vector<RepairLine>* lines)
{
    lines->clear();
    RepairState rs = {disk, salvage, lines, 0};
    CheckReport report;
    CheckDisk(*disk, &report);
    if (report.findings.empty()) return kVolumeOk;
    // Bad records are left out of the image the repair writes: said once, then gone.
    size_t bad = 0;
    for (const CheckFinding& f : report.findings) {
        if (f.kind != kCheckBadRecord || bad >= disk->badRecords.size()) continue;
        const BadRecord& r = disk->badRecords[bad++];
        if (r.firstIndex >= 0)
            Done(&rs, f, kRepairLeftOutFirstKept, r.firstIndex);
        else
            Done(&rs, f, kRepairLeftOut);
    }
    if (bad > 0) {
        disk->badRecords.clear();
        CheckDisk(*disk, &report);
    }
    std::vector<RepairLine> unrepaired;
    for (int round = 0; round < kMaxRounds && !report.findings.empty(); ++round) {
        int stage = 8;
        for (const CheckFinding& f : report.findings) stage = std::min(stage, Stage(f.kind));
        bool any = false;
        unrepaired.clear();
        // A stage's findings concern distinct entries and clusters, but one
        // repair may change what a later finding of the stage points at: only
        // findings of one kind go together, the rest wait for the next check.
        CheckKind kind = kCheckKindCount;
        for (const CheckFinding& f : report.findings) {
            if (Stage(f.kind) != stage) continue;
            if (kind == kCheckKindCount) kind = f.kind;
            if (f.kind != kind) continue;
            if (RepairFinding(&rs, f, report)) any = true;
            else unrepaired.push_back(RepairLine{f, RepairDone()});
            // Cross-links and dot entries change what the next one finds: one per round.
            if (kind == kCheckCrossLink || kind == kCheckDotEntries) break;
        }
        std::memcpy(disk->bytes.data() + DiskSecondFatByte(*disk), disk->bytes.data() + DiskFatByte(*disk),
                    static_cast<size_t>(disk->geometry.fatBytes));
        if (!any) break;
        CheckDisk(*disk, &report);
    }
    // What the last check still finds, and could not be repaired, is said too.
    for (const CheckFinding& f : report.findings) lines->push_back(RepairLine{f, RepairDone()});
    return report.findings.empty() ? kVolumeRepaired : kVolumeImageBad;
}

// ---- writing ---------------------------------------------------------------

// Every sector of the repaired image, in the order its records go to the
// file: the records taken from the old file, in their order (bad records
// left out, a short last one made whole), then every other sector that
// holds a byte or was made present, in sector order.
static std::vector<int> RecordOrder(const DiskCopy& disk)
{
    int units = disk.geometry.totalUnits;
    std::vector<bool> placed(static_cast<size_t>(units), false);
    std::vector<int> order;
    for (int s : disk.order) {
        if (s < 0 || s >= units || placed[s]) continue;
        placed[s] = true;
        order.push_back(s);
    }
    for (int s = 0; s < units; ++s) {
        if (placed[s]) continue;
        const uint8_t* p = DiskSector(disk, s);
        bool holds = disk.state[s] != kSectorAbsent;
        for (int i = 0; i < kUnitSize && !holds; ++i) holds = p[i] != 0;
        if (holds) order.push_back(s);
    }
    return order;
}

// The image's real place: a link is followed, so that the link stays and
// the repaired file takes the place of the file it leads to.
static std::string RealPlace(const char* path)
{
#ifndef _WIN32
    char* real = realpath(path, nullptr);
    if (real != nullptr) {
        std::string out = real;
        std::free(real);
        return out;
    }
#endif
    return path;
}

/* The repaired image written beside path, synced and renamed over it; on failure the image as it was. */
VolumeResult ReplaceWithRepairedImage(const char* path, const DiskCopy& repaired, HostFileLock* lock, DiskFileWhy* why)
{
    std::string target = RealPlace(path);
    std::string part = target + ".zobrel-repair";
    // An older one is what a crash left: nothing of it is wanted.
    std::FILE* created = std::fopen(part.c_str(), "wb");
    if (created == nullptr || std::fclose(created) != 0) {
        why->fault = kDiskFaultCannotCreateBeside;
        why->path = part;
        return kVolumeWriteFailed;
    }
#ifndef _WIN32
    // The repaired image keeps the permissions of the old.
    struct stat st;
    if (stat(target.c_str(), &st) == 0) chmod(part.c_str(), st.st_mode & 07777);
#endif
    // The new file is locked before it takes the image's name, so that a
    // program that opens the name once it has it waits as it did before.
    HostFileLock partLock = {-1};
    if (lock != nullptr && HostLockFile(part.c_str(), true, 0, &partLock) != kVolumeOk) {
        std::remove(part.c_str());
        why->fault = kDiskFaultCannotLockBeside;
        why->path = part;
        return kVolumeWriteFailed;
    }
    // A store of its own: an image the program has open stays open.
    std::unique_ptr<ImageFile> image(new (std::nothrow) ImageFile());
    int failed = image == nullptr ? 1 : OpenImageFile(image.get(), part.c_str());
    if (failed == 0) {
        BeginImageBatch(image.get());
        for (int s : RecordOrder(repaired))
            failed |= WriteSector(image.get(), static_cast<uint32_t>(s), DiskSector(repaired, s));
        failed |= EndImageBatch(image.get());
    }
    if (failed == 0) failed = CommitImageFileAs(image.get(), target.c_str());
    if (failed != 0) {
        if (image != nullptr) CloseImageFile(image.get());
        std::remove(part.c_str());
        HostUnlockFile(&partLock);
        why->fault = kDiskFaultRepairedUnwritten;
        return kVolumeWriteFailed;
    }
    // The old file's lock goes only now: a program that won it finds the
    // name leading to the new file, and waits for the lock held on that.
    if (lock != nullptr) {
        HostUnlockFile(lock);
        *lock = partLock;
    }
    return kVolumeOk;
}
