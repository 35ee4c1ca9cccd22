// Transfer of host files into the image: the entry, its slot, its clusters.
#include "volume/transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/host.h"
#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/fat.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/entry_text.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/undo.h"
#include "volume/volume.h"

// Copies up to size bytes of characters into field (already space-filled):
// single-byte a-z become upper case, and a double-byte character is never split.
static void CopyShortField(const uint8_t* from, size_t length, uint8_t* field, size_t size)
{
    size_t in = 0, out = 0;
    while (in < length && out < size) {
        if (IsLeadByte(from[in]) && in + 1 < length) {
            if (out + 2 > size) break;
            field[out++] = from[in++];
            field[out++] = from[in++];
            continue;
        }
        uint8_t b = from[in++];
        field[out++] = (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 0x20) : b;
    }
}

/* Name and extension fields from a file name: split at the last dot, cut to 8 and 3. */
void MakeShortName(const char* name, size_t length, uint8_t shortName[8], uint8_t extension[3])
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name);
    std::memset(shortName, ' ', 8);
    std::memset(extension, ' ', 3);
    size_t dot = length;  // none yet
    for (size_t i = 0; i < length; ++i) {
        if (IsLeadByte(bytes[i]) && i + 1 < length) {
            ++i;  // the second byte of a character is never a dot
            continue;
        }
        if (bytes[i] == '.') dot = i;
    }
    CopyShortField(bytes, dot, shortName, 8);
    if (dot < length) CopyShortField(bytes + dot + 1, length - dot - 1, extension, 3);
    // 0xE5 in the first byte would mark the slot deleted; FAT stores 0x05 instead.
    if (shortName[0] == kSlotDeleted) shortName[0] = kSlotKanjiE5;
}

/* Entry for a host file: 8.3 name, stamp, size. */
VolumeResult BuildEntryFromHostFile(const char* hostPath, DirEntry* entry)
{
    HostFileInfo info;
    if (HostFindFile(hostPath, &info) != 0) {
        ReportError("File not found.\n");
        return kVolumeNotFound;
    }
    if ((info.size >> 32) != 0) return kVolumeTooLarge;
    std::memset(entry, 0, sizeof *entry);
    entry->date = info.dosDate;
    entry->time = info.dosTime;
    entry->size = static_cast<uint32_t>(info.size);
    char name[256];
    size_t length = HostNameToImage(hostPath, name, sizeof name);
    MakeShortName(name, length, entry->name, entry->extension);
    return info.isDirectory ? kVolumeIsAFolder : kVolumeOk;
}

static bool SameShortName(const DirEntry& a, const DirEntry& b)
{
    return std::memcmp(a.name, b.name, 8) == 0 && std::memcmp(a.extension, b.extension, 3) == 0;
}

// Results of FindSlotForName besides a slot index.
enum { SlotNone = -1, SlotNoSpace = -2, SlotSameNameDirectory = -3 };

/* Slot for a new entry: a same-name file (its chain freed), else the first deleted or end slot.
   SlotNone when there is none, SlotNoSpace when a same-name file's clusters and the free ones are
   too few, SlotSameNameDirectory when the name belongs to a subdirectory (nothing changed). */
static int FindSlotForName(VolumeFolder* dir, const DirEntry& entry)
{
    Volume* vol = dir->volume;
    int chosen = SlotNone;
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry slot = ReadDirEntry(dir, i);
        bool free = slot.name[0] == kSlotEnd || slot.name[0] == kSlotDeleted;
        if (free && chosen == SlotNone) {
            chosen = i;
            // The next slot carries the end mark once this one is filled.
            if (slot.name[0] == kSlotEnd && i + 1 < dir->entryCount) WriteDirEntry(dir, slot, i + 1);
        }
        if (slot.name[0] == kSlotEnd) break;
        if (free || !SameShortName(slot, entry)) continue;
        // A volume label (long-name slots too) keeps its slot; the file gets one of its own.
        if (IsVolumeLabelEntry(slot)) continue;
        if (slot.attribute & kAttrDirectory) return SlotSameNameDirectory;
        int owned = IsDataCluster(vol->geometry, slot.firstCluster) ? ChainLength(vol, slot.firstCluster) : 0;
        uint64_t capacity = static_cast<uint64_t>(owned + CountFreeClusters(vol)) * vol->geometry.clusterBytes;
        if (capacity < entry.size) return SlotNoSpace;
        if (slot.firstCluster != 0) FreeChain(vol, slot.firstCluster);
        // A second entry of the same name (a damaged directory) keeps its
        // chain: freeing that too would leave it live on free clusters.
        return i;
    }
    return chosen;
}

// What a transfer has changed so far, to be undone if it fails.
struct TransferUndo {
    VolumeSnapshot snapshot;
    std::vector<int> savedClusters;        // clusters of a replaced file that were overwritten
    std::vector<uint8_t> savedContents;    // their former contents, a cluster each
};

// Clusters that belonged to the replaced file still hold its data; keep a copy
// before overwriting. 0 kept, 1 a present sector could not be read.
static int SaveClusterBeforeOverwrite(Volume* vol, TransferUndo* undo, int cluster)
{
    // Free now but not when the transfer began: it was the replaced file's.
    if (FatGetIn(undo->snapshot.table, vol->geometry, cluster) == 0) return 0;
    uint8_t contents[kMaxClusterBytes];
    std::memset(contents, 0, sizeof contents);
    // An absent sector reads as zeros anyway; one that cannot be read leaves
    // nothing to put back, so the old file must not be overwritten.
    for (int i = 0; i < vol->geometry.unitsPerCluster; ++i) {
        uint32_t sector = ClusterFirstUnit(vol->geometry, cluster) + static_cast<uint32_t>(i);
        if (ReadSectorOrZeros(vol, sector, contents + kUnitSize * i) != 0) return 1;
    }
    undo->savedClusters.push_back(cluster);
    undo->savedContents.insert(undo->savedContents.end(), contents, contents + vol->geometry.clusterBytes);
    return 0;
}

static VolumeResult Undo(VolumeFolder* dir, TransferUndo* undo, VolumeResult result, bool flushed)
{
    Volume* vol = dir->volume;
    EndImageBatch(&vol->image);
    RestoreSnapshot(dir, &undo->snapshot);
    for (size_t i = 0; i < undo->savedClusters.size(); ++i)
        WriteCluster(vol, undo->savedClusters[i], undo->savedContents.data() + i * vol->geometry.clusterBytes);
    // A flush that failed part-way, or the replaced entry's early removal,
    // may have put some of the new state on the image.
    if (flushed) FlushVolume(dir);
    return result;
}

// Clusters that were in use when the snapshot was taken and are free now:
// the chain of a replaced file, which FindSlotForName released.
static std::vector<int> ReleasedClusters(Volume* vol, const VolumeSnapshot* snapshot)
{
    std::vector<int> clusters;
    for (int c = kFirstDataCluster; c <= vol->geometry.lastCluster; ++c)
        if (FatGetIn(snapshot->table, vol->geometry, c) != 0 && FatGet(vol, c) == 0) clusters.push_back(c);
    return clusters;
}

// The first deleted slot, or the end slot when a slot follows it, other than
// skip; -1 when there is none.
static int FindFreeSlotAfterReplacement(VolumeFolder* dir, int skip)
{
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (i != skip && e.name[0] == kSlotDeleted) return i;
        if (e.name[0] == kSlotEnd) return i + 1 < dir->entryCount ? i : -1;
    }
    return -1;
}

// A replacement that fails once its new entry may be on the image goes back
// in three steps, each only once the one before has reached the image
// whole: the table with both chains (bothChains), so that neither entry can
// name a free cluster; the directory as it was; then the table as it was.
// A rewrite that lands in part cannot then free the chain of an entry that
// an earlier, whole write brought alive; writes that keep failing leave both
// files whole, at worst with lost clusters.
static VolumeResult UndoSwitch(VolumeFolder* dir, TransferUndo* undo, const uint8_t* bothChains)
{
    Volume* vol = dir->volume;
    EndImageBatch(&vol->image);
    std::memcpy(vol->table, bothChains, kMaxFatBytes);
    int failed = WriteTableCopies(vol);
    RestoreSnapshot(dir, &undo->snapshot);
    if (failed == 0) failed = WriteDirectoryHoldingBack(dir);
    if (failed == 0) FlushVolume(dir);
    return WriteFailure(vol);
}

// The long-name slots in front of the entry in slot, copied into slots;
// their count, 0 when the entry has no long name.
static int CopyLongNameSlots(VolumeFolder* dir, int slot, uint8_t slots[kMaxLongNameSlots][32])
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int first = slot;
    if (GatherLongName(dir, slot, units, &count, &first) != kVolumeOk) return 0;
    for (int i = first; i < slot; ++i)
        std::memcpy(slots[i - first], dir->DirectoryBuffer + static_cast<size_t>(i) * kSlotSize, kSlotSize);
    return slot - first;
}

// The table with both chains goes first; then the entry turns to the new
// chain in one sector write (or, in its own slot, comes alive while the old
// one is marked deleted); the old chain is released last. Until the turn the
// old file is whole, after it the new one; at worst clusters are lost. An
// entry that moves to its own slot takes its long name along: longSlots
// come alive in front of it, and the old ones go with the old entry.
static VolumeResult SwitchToNewFile(VolumeFolder* dir, TransferUndo* undo, const DirEntry& entry, int slot, int newSlot,
                                      const uint8_t (*longSlots)[32], int longCount, const std::vector<int>& oldChain)
{
    Volume* vol = dir->volume;
    uint8_t bothChains[kMaxFatBytes];
    std::memcpy(bothChains, vol->table, kMaxFatBytes);
    // The new data and chain are on the disk before the entry turns to them.
    if (newSlot == slot) {
        if (WriteTableCopies(vol) != 0 || ImageBarrier(&vol->image) != 0) return UndoSwitch(dir, undo, bothChains);
        WriteDirEntry(dir, entry, slot);
        if (WriteSlotSector(dir, slot, entry.name[0]) != 0) return UndoSwitch(dir, undo, bothChains);
    } else {
        if (longCount > 0) {
            // The run reaches the image still marked free, the table follows.
            if (CommitNewEntryRun(dir, entry, longSlots, longCount, newSlot, false) != 0)
                return UndoSwitch(dir, undo, bothChains);
        } else {
            if (WriteTableCopies(vol) != 0 || ImageBarrier(&vol->image) != 0) return UndoSwitch(dir, undo, bothChains);
            DirEntry free = ReadDirEntry(dir, newSlot);
            WriteDirEntry(dir, entry, newSlot);
            if (free.name[0] == kSlotEnd) {
                WriteDirEntry(dir, free, newSlot + 1);  // the end mark moves on
                if (WriteMovedEndMark(dir, newSlot) != 0) return UndoSwitch(dir, undo, bothChains);
            }
            if (WriteSlotSector(dir, newSlot, free.name[0]) != 0 || WriteSlotSector(dir, newSlot, entry.name[0]) != 0)
                return UndoSwitch(dir, undo, bothChains);
        }
        // Both entries are whole now; the old one goes in a one-byte change,
        // after its long-name slots in other sectors, once the new one is on the disk.
        if (ImageBarrier(&vol->image) != 0) return UndoSwitch(dir, undo, bothChains);
        DirEntry old = ReadDirEntry(dir, slot);
        old.name[0] = kSlotDeleted;
        WriteDirEntry(dir, old, slot);
        if (WriteDroppedSlots(dir, DropLongNameSlots(dir, slot), slot) != 0) return UndoSwitch(dir, undo, bothChains);
    }
    for (int c : oldChain) FatSet(vol, c, 0);
    if (FlushVolume(dir) != 0) return UndoSwitch(dir, undo, bothChains);
    return kVolumeOk;
}

VolumeResult TransferIn(VolumeFolder* dir, const char* hostPath)
{
    return TransferInNamed(dir, hostPath, false);
}

// The names of a host file kept as it is named. kVolumeOk, or why not.
static VolumeResult HostEntryNames(const char* hostPath, EntryNames* names)
{
    char utf8[4 * kMaxLongNameUnits + 8];
    if (HostNameToUtf8(hostPath, utf8, sizeof utf8) != 0) return kVolumeBadName;
    VolumeResult made = MakeEntryNames(utf8, std::strlen(utf8), names);
    return made == kVolumeOk || made == kVolumeNameNotInCodePage ? made : kVolumeBadName;
}

// Where the bytes of a file copied in come from: an open host file, or bytes in memory.
struct ByteSource {
    std::FILE* host;       // read from when not null
    const uint8_t* bytes;  // else these
    size_t size;
    size_t offset;
};

// Up to count bytes of the source into out; fewer at its end (or on a read error).
static size_t ReadSource(ByteSource* source, uint8_t* out, size_t count)
{
    if (source->host != nullptr) return std::fread(out, 1, count, source->host);
    size_t n = std::min(count, source->size - source->offset);
    if (n > 0) std::memcpy(out, source->bytes + source->offset, n);
    source->offset += n;
    return n;
}

// Kept names: an entry that already goes by the name is replaced under its
// own names; a new one gets an alias, and long-name slots when it needs them.
// entry takes the 8.3 name. kVolumeOk or kVolumeBadName.
static VolumeResult KeepNames(VolumeFolder* dir, EntryNames* names, DirEntry* entry)
{
    int existing = -1;
    VolumeResult found = FindEntryNamed(dir, *names, &existing);
    if (found == kVolumeAmbiguous) return kVolumeAmbiguous;
    if (found == kVolumeOk) {
        DirEntry found = ReadDirEntry(dir, existing);
        uint8_t name11[11];
        std::memcpy(name11, found.name, 8);
        std::memcpy(name11 + 8, found.extension, 3);
        PlainEntryNames(name11, names);
    } else if (AssignAlias(dir, names) != kVolumeOk) {
        return kVolumeBadName;
    }
    std::memcpy(entry->name, names->name11, 8);
    std::memcpy(entry->extension, names->name11 + 8, 3);
    return kVolumeOk;
}

// Copies the source's entry.size bytes into the current directory as entry,
// named by names: a new entry, or one that goes by the name replaced. With
// archive the file gets the archive bit, as Linux vfat gives it to every
// file it makes or writes; a replaced file keeps its other bits.
static VolumeResult CopyIn(VolumeFolder* dir, DirEntry entry, const EntryNames& names, bool longNames, bool archive,
                           ByteSource* source)
{
    Volume* vol = dir->volume;
    TransferUndo undo;
    if (TakeSnapshot(dir, &undo.snapshot) != 0) return kVolumeNoMemory;
    bool grew = false;
    uint8_t longSlots[kMaxLongNameSlots][32];
    int longCount = 0;
    BuildEntrySlots(names, entry, longSlots, &longCount);
    int slot = longCount > 0 ? ReserveSlots(dir, longCount + 1, &grew) : FindSlotForName(dir, entry);
    if (longCount > 0 && slot < 0) {
        return Undo(dir, &undo, slot == -1 ? kVolumeNoSlot : kVolumeNoSpace, false);
    }
    if (slot == SlotSameNameDirectory) {
        return Undo(dir, &undo, kVolumeIsAFolder, false);
    }
    if (slot == SlotNoSpace) {
        return Undo(dir, &undo, kVolumeNoSpace, false);
    }
    if (slot == SlotNone) {
        if (!dir->inSubdirectory) {
                return Undo(dir, &undo, kVolumeNoSlot, false);
        }
        if (ExtendDirectory(dir, dir->firstCluster) != 0) {
                return Undo(dir, &undo, kVolumeNoSpace, false);
        }
        grew = true;
        slot = FindSlotForName(dir, entry);
        if (slot < 0) {
                return Undo(dir, &undo, kVolumeNoSlot, false);
        }
    }
    if (static_cast<uint64_t>(CountFreeClusters(vol)) * vol->geometry.clusterBytes < entry.size) {
        return Undo(dir, &undo, kVolumeNoSpace, false);
    }

    // A same-name file is replaced so that a crash at any point leaves its
    // name with the whole old or the whole new content: the new data go to
    // free clusters, the table reaches the image with both chains, and one
    // sector write then turns the entry over to the new chain. Only when the
    // new file needs the old file's clusters are they released first.
    DirEntry replaced = ReadDirEntry(dir, slot);
    bool replacing = replaced.name[0] != kSlotEnd && replaced.name[0] != kSlotDeleted;
    if (archive) {
        uint8_t kept = replacing ? replaced.attribute & (kAttrReadOnly | kAttrHidden | kAttrSystem) : 0;
        entry.attribute = static_cast<uint8_t>(kept | kAttrArchive);
    }
    std::vector<int> oldChain = ReleasedClusters(vol, &undo.snapshot);
    uint64_t freeOfOthers = static_cast<uint64_t>(CountFreeClusters(vol)) - oldChain.size();
    bool keepOld = replacing && freeOfOthers * vol->geometry.clusterBytes >= entry.size;
    // Where the host's disk could tear the entry between its first cluster
    // and its size, the new entry goes to a free slot of its own instead.
    // A long name moves along, into a free run that holds it and the entry.
    int newSlot = slot;
    uint8_t keptSlots[kMaxLongNameSlots][32];
    int keptCount = 0;
    if (keepOld && SlotSwitchCanTear(dir, slot)) {
        keptCount = CopyLongNameSlots(dir, slot, keptSlots);
        newSlot = keptCount > 0 ? FindFreeRun(dir, keptCount + 1) : FindFreeSlotAfterReplacement(dir, slot);
        if (newSlot < 0) keepOld = false;
    }
    bool slotWritten = false;
    if (keepOld) {
        for (int c : oldChain) FatSet(vol, c, FatGetIn(undo.snapshot.table, vol->geometry, c));
    } else if (replacing && IsDataCluster(vol->geometry, replaced.firstCluster)) {
        // The old entry leaves the image before any of its clusters is
        // overwritten: a crash on the way loses it whole, as lost clusters,
        // instead of leaving it over the new file's bytes.
        slotWritten = true;
        if (WriteSlotSector(dir, slot, kSlotDeleted) != 0 || ImageBarrier(&vol->image) != 0) {
                return Undo(dir, &undo, WriteFailure(vol), true);
        }
    }

    uint8_t chunk[kMaxClusterBytes];
    int previous = 0;
    // The file's new records go to the image in a few large writes.
    BeginImageBatch(&vol->image);
    for (;;) {
        // Past the end of the data the last cluster holds zeros.
        const size_t clusterBytes = static_cast<size_t>(vol->geometry.clusterBytes);
        std::memset(chunk, 0, clusterBytes);
        size_t got = ReadSource(source, chunk, clusterBytes);
        if (got == 0) break;  // end of file; a read error ends the data the same way
        // Nothing is freed while the file is written: no cluster below the
        // one taken last is free, so the search goes on from there.
        int cluster = FindClusterForNewData(dir, previous == 0 ? kFirstDataCluster : previous + 1);
        if (cluster == 0) {
                return Undo(dir, &undo, kVolumeNoSpace, slotWritten);
        }
        if (SaveClusterBeforeOverwrite(vol, &undo, cluster) != 0 || WriteCluster(vol, cluster, chunk) != 0) {
                return Undo(dir, &undo, WriteFailure(vol), slotWritten);
        }
        if (previous == 0)
            entry.firstCluster = static_cast<uint16_t>(cluster);
        else
            FatSet(vol, previous, static_cast<uint16_t>(cluster));
        FatSet(vol, cluster, EndOfChain);
        previous = cluster;
        if (got < clusterBytes) break;
    }
    if (EndImageBatch(&vol->image) != 0) return Undo(dir, &undo, WriteFailure(vol), slotWritten);
    // A replaced file keeps the case it showed in, in a slot of its own too.
    // Under kept names a new one shows as stored, whatever a former entry of
    // its slot left in byte 12 (plain transfers keep that byte, as they always have).
    if (replacing)
        WriteCaseFlags(dir, keepOld ? newSlot : slot, replaced.caseFlags);
    else if (longNames)
        WriteCaseFlags(dir, slot + longCount, 0);
    if (keepOld) return SwitchToNewFile(dir, &undo, entry, slot, newSlot, keptSlots, keptCount, oldChain);
    if (longCount > 0) {
        if (CommitNewEntryRun(dir, entry, longSlots, longCount, slot, grew) != 0) return Undo(dir, &undo, WriteFailure(vol), true);
        return kVolumeOk;
    }
    uint8_t freeMark = replaced.name[0] == kSlotEnd ? kSlotEnd : kSlotDeleted;
    if (CommitNewEntry(dir, entry, slot, freeMark, grew) != 0) return Undo(dir, &undo, WriteFailure(vol), true);
    return kVolumeOk;
}

// How a host file copied in is named: the window program's Transfer (the
// 8.3 name MakeShortName makes, a file of that name replaced); an alias made
// as for a long name, without the long name (put --short-names); the name
// kept as it is (MakeEntryNames).
enum HostNaming { kNamingShortName, kNamingAlias, kNamingKept };

/* Copy one host file into the current directory. */
// stored11, when given, gets the 8.3 name the entry is stored under.
static VolumeResult TransferInAs(VolumeFolder* dir, const char* hostPath, int naming, uint8_t* stored11 = nullptr)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    DirEntry entry;
    VolumeResult built = BuildEntryFromHostFile(hostPath, &entry);
    if (built != kVolumeOk) return built;
    EntryNames names;
    uint8_t name11[11];
    std::memcpy(name11, entry.name, 8);
    std::memcpy(name11 + 8, entry.extension, 3);
    PlainEntryNames(name11, &names);
    if (naming != kNamingShortName) {
        VolumeResult named = HostEntryNames(hostPath, &names);
        if (named == kVolumeOk) named = KeepNames(dir, &names, &entry);
        if (named != kVolumeOk) return named;
        // The alias alone names the file; a file that went by the name is replaced under its own.
        if (naming == kNamingAlias) PlainEntryNames(names.name11, &names);
    }

    // The host file is opened before anything changes, so that a file that
    // cannot be read leaves the volume untouched.
    std::FILE* host = std::fopen(hostPath, "rb");
    if (host == nullptr) return kVolumeHostFailed;
    // Large reads: a whole diskette's worth of data in a handful of calls.
    // One buffer per copy, so that copies on other threads or volumes never
    // share it; without it the stream sizes its own.
    const size_t hostBufferSize = 64 * 1024;
    char* hostBuffer = new (std::nothrow) char[hostBufferSize];
    if (hostBuffer != nullptr) std::setvbuf(host, hostBuffer, _IOFBF, hostBufferSize);
    ByteSource source = {host, nullptr, 0, 0};
    VolumeResult result = CopyIn(dir, entry, names, naming != kNamingShortName, naming != kNamingShortName, &source);
    std::fclose(host);
    delete[] hostBuffer;
    if (stored11 != nullptr) std::memcpy(stored11, names.name11, 11);
    return result;
}

VolumeResult TransferInNamed(VolumeFolder* dir, const char* hostPath, bool longNames)
{
    return TransferInAs(dir, hostPath, longNames ? kNamingKept : kNamingShortName);
}

VolumeResult TransferInBytes(VolumeFolder* dir, const char* utf8Name, const uint8_t* bytes, size_t size,
                             uint16_t dosDate, uint16_t dosTime)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if ((static_cast<uint64_t>(size) >> 32) != 0) return kVolumeTooLarge;
    EntryNames names;
    VolumeResult made = MakeEntryNames(utf8Name, std::strlen(utf8Name), &names);
    if (made != kVolumeOk) return made == kVolumeNameNotInCodePage ? made : kVolumeBadName;
    DirEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.date = dosDate;
    entry.time = dosTime;
    entry.size = static_cast<uint32_t>(size);
    VolumeResult named = KeepNames(dir, &names, &entry);
    if (named != kVolumeOk) return named;
    ByteSource source = {nullptr, bytes, size, 0};
    return CopyIn(dir, entry, names, true, true, &source);
}

VolumeResult CheckHostName(const char* hostPath)
{
    char utf8[4 * kMaxLongNameUnits + 8];
    if (HostNameToUtf8(hostPath, utf8, sizeof utf8) != 0) return kVolumeBadName;
    EntryNames names;
    return MakeExactEntryNames(utf8, std::strlen(utf8), &names);
}

int EntryReplacedBy(VolumeFolder* dir, const char* hostPath, bool longNames)
{
    if (longNames) {
        EntryNames names;
        int slot = -1;
        if (HostEntryNames(hostPath, &names) != kVolumeOk || FindEntryNamed(dir, names, &slot) != kVolumeOk) return -1;
        return slot;
    }
    char bytes[256];
    size_t length = HostNameToImage(hostPath, bytes, sizeof bytes);
    uint8_t name11[11];
    MakeShortName(bytes, length, name11, name11 + 8);
    return FindStoredName(dir, name11);
}

VolumeResult ReplaceKindOf(VolumeFolder* dir, int slot, const std::string& typedUtf8)
{
    if (slot < 0) return kVolumeOk;
    DirEntry e = ReadDirEntry(dir, slot);
    if (e.attribute & kAttrDirectory) return kVolumeIsAFolder;
    std::string shortKey, longKey;
    EntryMatchKeys(dir, slot, &shortKey, &longKey);
    std::string typed = MatchKey(typedUtf8);
    if (longKey.empty() && typed != shortKey) return kVolumeReplaceCutName;
    if (!longKey.empty() && typed != longKey) return kVolumeReplaceThroughAlias;
    if (e.attribute & (kAttrReadOnly | kAttrHidden | kAttrSystem)) return kVolumeReplaceProtected;
    return kVolumeExists;
}

VolumeResult HostReplaceKind(VolumeFolder* dir, const char* hostPath, bool longNames, int* slot)
{
    int found = EntryReplacedBy(dir, hostPath, longNames);
    if (slot != nullptr) *slot = found;
    char utf8[4 * kMaxLongNameUnits + 8];
    if (found < 0 || HostNameToUtf8(hostPath, utf8, sizeof utf8) != 0) return kVolumeOk;
    return ReplaceKindOf(dir, found, utf8);
}

// A name as TransferInBytes takes it: trailing dots and spaces dropped.
static std::string TrimmedName(const char* utf8Name)
{
    std::string name = utf8Name;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return name;
}

VolumeResult NamedReplaceKind(VolumeFolder* dir, const char* utf8Name, int* slot)
{
    std::string name = TrimmedName(utf8Name);
    EntryNames names;
    int found = -1;
    if (MakeEntryNames(name.data(), name.size(), &names) == kVolumeOk && FindEntryNamed(dir, names, &found) != kVolumeOk)
        found = -1;
    if (slot != nullptr) *slot = found;
    return ReplaceKindOf(dir, found, name);
}

// The entry's name as the host shows it: its long name, else its shown 8.3 name.
static std::string EntryHostName(VolumeFolder* dir, int slot)
{
    std::string utf8;
    std::vector<char> out(4 * kMaxLongNameUnits + 8);
    if (LongNameOf(dir, slot, &utf8) == 0 && Utf8ToHostName(utf8.data(), utf8.size(), out.data(), out.size()) == 0)
        return out.data();
    std::string shown = ShownName(ReadDirEntry(dir, slot));
    size_t n = ImageNameToHost(shown.data(), shown.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

std::string EntryPathForLines(VolumeFolder* dir, int slot, const std::string& folderPath)
{
    return folderPath + EntryHostName(dir, slot);
}

// The entry's shown 8.3 name in host text.
static std::string EntryAliasText(VolumeFolder* dir, int slot)
{
    std::string shown = ShownName(ReadDirEntry(dir, slot));
    std::vector<char> out(shown.size() * 4 + 1);
    size_t n = ImageNameToHost(shown.data(), shown.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

RefusedSource ReplaceRefusal(VolumeFolder* dir, const std::string& hostPath, VolumeResult reason, int slot,
                             const std::string& folderPath)
{
    RefusedSource refused;
    refused.hostPath = hostPath;
    refused.reason = reason;
    if (slot < 0) return refused;
    refused.entryPath = EntryPathForLines(dir, slot, folderPath);
    refused.alias = EntryAliasText(dir, slot);
    refused.attribute = ReadDirEntry(dir, slot).attribute;
    return refused;
}

VolumeResult HostNameAllowed(const char* hostPath, bool longNames)
{
    VolumeResult check = CheckHostName(hostPath);
    // A name that 8.3 squeezes is fine; one FAT forbids is never stored, in either form.
    if (check != kVolumeOk && (longNames || check != kVolumeNameNotInCodePage)) return check;
    return kVolumeOk;
}

VolumeResult TransferInOnce(VolumeFolder* dir, const char* hostPath, bool longNames, CopiedIn* copied)
{
    VolumeResult named = HostNameAllowed(hostPath, longNames);
    if (named != kVolumeOk) {
        copied->refused.push_back(ReplaceRefusal(dir, hostPath, named, -1, ""));
        return kVolumeOk;
    }
    int folder = dir->firstCluster;
    // Under an alias too, a file is found by the name as typed.
    int existing = -1;
    VolumeResult kind = HostReplaceKind(dir, hostPath, true, &existing);
    if (existing >= 0) {
        auto before = copied->entries.find({folder, existing});
        if (before != copied->entries.end()) {
            RefusedSource refused = ReplaceRefusal(dir, hostPath, kVolumeReplaceCopiedIn, -1, "");
            refused.entryPath = before->second;
            copied->refused.push_back(refused);
            return kVolumeOk;
        }
        if (copied->keepExisting) {
            copied->kept.push_back(hostPath);
            return kVolumeOk;
        }
        if (kind == kVolumeIsAFolder || (kind != kVolumeExists && !copied->force)) {
            copied->refused.push_back(ReplaceRefusal(dir, hostPath, kind, existing, copied->imageFolder));
            return kVolumeOk;
        }
    }
    uint8_t stored11[11];
    VolumeResult result = TransferInAs(dir, hostPath, longNames ? kNamingKept : kNamingAlias, stored11);
    if (result != kVolumeOk) return result;
    // Without a long name the entry goes by its alias, which names nothing the host file is called.
    int slot = longNames ? EntryReplacedBy(dir, hostPath, true) : FindStoredName(dir, stored11);
    if (slot >= 0) copied->entries[{folder, slot}] = hostPath;
    copied->copied.push_back(hostPath);
    return kVolumeOk;
}
