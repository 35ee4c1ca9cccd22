// Adding an entry to the current directory in an order that a crash at any
// write cannot turn into damage: a free slot (growing a subdirectory when
// full), the entry written while still marked free, then the flush.
#include "volume/add_entry.h"

#include <algorithm>
#include <cstring>

#include "image/image_file.h"
#include "volume/fat.h"
#include "volume/volume.h"

int FindFreeSlot(VolumeFolder* dir)
{
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry slot = ReadDirEntry(dir, i);
        if (slot.name[0] == kSlotDeleted) return i;
        if (slot.name[0] == kSlotEnd) {
            // The next slot carries the end mark once this one is filled.
            if (i + 1 < dir->entryCount) WriteDirEntry(dir, slot, i + 1);
            return i;
        }
    }
    return -1;
}

// A grown directory reaches the image in an order that no interruption can
// turn into damage: first its new cluster, empty but for the new entry still
// marked free (the cluster may hold a deleted file's bytes), then that
// cluster's end mark in the first table copy, and only then, in the flush,
// the link from the directory's former last cluster. 0 ok, 1 failed.
// The grown directory's last cluster as contents has it, then its end mark in
// the first table copy. 0 ok, 1 failed.
static int WriteGrownCluster(VolumeFolder* dir, const uint8_t* contents)
{
    Volume* vol = dir->volume;
    ChainWalk walk;
    int previous = 0, last = 0, pieces = 0;
    for (int c = ChainStart(vol, &walk, dir->firstCluster); c != 0; c = ChainNext(vol, &walk)) {
        previous = last;
        last = c;
        ++pieces;
    }
    if (previous == 0 || pieces * SlotsPerCluster(vol->geometry) != dir->entryCount) return 1;
    if (WriteCluster(vol, last, contents) != 0) return 1;

    uint16_t link = FatGet(vol, previous);
    FatSet(vol, previous, EndOfChain);
    int failed = 0;
    int from = (last * 3 / 2) / kUnitSize, to = (last * 3 / 2 + 1) / kUnitSize;
    for (int i = from; i <= to; ++i)
        failed |= WriteSector(&vol->image, static_cast<uint32_t>(vol->geometry.firstFatUnit + i), vol->table + kUnitSize * i);
    FatSet(vol, previous, link);
    return failed;
}

VolumeResult WriteGrownDirectory(VolumeFolder* dir, int slot, uint8_t freeMark)
{
    const VolumeGeometry& g = dir->volume->geometry;
    uint8_t contents[kMaxClusterBytes];
    int slots = SlotsPerCluster(g);
    int first = dir->entryCount - slots;
    if (first < 0) return kVolumeWriteFailed;
    std::memcpy(contents, dir->DirectoryBuffer + static_cast<size_t>(first) * kSlotSize, static_cast<size_t>(g.clusterBytes));
    ApplyPendingFreeMarks(dir, first, slots, contents);
    if (slot >= first && slot < first + slots) contents[(slot - first) * kSlotSize] = freeMark;
    return WriteGrownCluster(dir, contents) == 0 ? kVolumeOk : kVolumeWriteFailed;
}

// A filled end slot hands its mark to the next slot. When that slot begins
// another sector, the sector reaches the image first, so that the new entry
// never comes alive in front of stale slots. 0 ok, 1 failed.
VolumeResult WriteMovedEndMark(VolumeFolder* dir, int slot)
{
    if ((slot + 1) % kSlotsPerSector != 0 || slot + 1 >= dir->entryCount) return kVolumeOk;
    return WriteSlotSector(dir, slot + 1, kSlotEnd);
}

VolumeResult CommitNewEntry(VolumeFolder* dir, const DirEntry& entry, int slot, uint8_t freeMark, bool grew)
{
    Volume* vol = dir->volume;
    WriteDirEntry(dir, entry, slot);
    // Deferred, the whole directory reaches the image, the entry held back,
    // before the table; nothing needs writing now.
    if (FlushesAreDeferred(vol) && !grew) {
        AddPendingFreeMark(dir, slot, freeMark);
        return FlushVolumeUnlessDeferred(dir);
    }
    // The entry reaches the image while its slot is still marked free, so
    // that the flush changes only its first byte: a write torn inside the slot
    // then leaves it free, never live with a former entry's cluster and size.
    if (freeMark == kSlotEnd && !grew && WriteMovedEndMark(dir, slot) != 0) return kVolumeWriteFailed;
    AddPendingFreeMark(dir, slot, freeMark);
    if (WriteSlotSector(dir, slot, freeMark) != 0) return kVolumeWriteFailed;
    if (grew && WriteGrownDirectory(dir, slot, freeMark) != 0) return kVolumeWriteFailed;
    return FlushVolumeUnlessDeferred(dir);
}

// ---- Entries with long names ----

int FindFreeRun(VolumeFolder* dir, int count)
{
    const uint8_t* buffer = dir->DirectoryBuffer;
    int crossing = -1;
    for (int i = 0; i < dir->entryCount;) {
        uint8_t mark = buffer[static_cast<size_t>(i) * kSlotSize];
        if (mark != kSlotDeleted && mark != kSlotEnd) {
            ++i;
            continue;
        }
        // A stretch of free slots; from the end mark on every slot is free.
        int start = i, end = i;
        while (end < dir->entryCount && buffer[static_cast<size_t>(end) * kSlotSize] == kSlotDeleted) ++end;
        if (end < dir->entryCount && buffer[static_cast<size_t>(end) * kSlotSize] == kSlotEnd)
            end = dir->entryCount;
        if (end - start >= count) {
            if (crossing < 0) crossing = start;
            // A run inside one sector comes alive in one write: the stretch's
            // start, or the next sector's first slot.
            int at = start;
            if (at / kSlotsPerSector != (at + count - 1) / kSlotsPerSector)
                at = (at / kSlotsPerSector + 1) * kSlotsPerSector;
            if (at + count <= end && at / kSlotsPerSector == (at + count - 1) / kSlotsPerSector) return at;
        }
        i = end;
    }
    return crossing;
}

int ReserveSlots(VolumeFolder* dir, int count, bool* grew)
{
    *grew = false;
    int first = FindFreeRun(dir, count);
    if (first >= 0) return first;
    if (!dir->inSubdirectory) return -1;
    if (ExtendDirectory(dir, dir->firstCluster) != 0) return -2;
    *grew = true;
    first = FindFreeRun(dir, count);
    return first >= 0 ? first : -1;
}

void BuildEntrySlots(const EntryNames& names, const DirEntry& entry, uint8_t slots[kMaxLongNameSlots][32],
                     int* longCount)
{
    uint8_t name11[11];
    std::memcpy(name11, entry.name, 8);
    std::memcpy(name11 + 8, entry.extension, 3);
    *longCount = names.count == 0 ? 0 : BuildLongNameSlots(names.units, names.count, name11, slots);
}

// A run of slots on its way into the directory: the run's slots from liveTo
// on still carry their free marks on the image.
struct PendingRun {
    int first;
    int count;
    int liveTo;
    uint8_t marks[kMaxLongNameSlots + 1];
};

// The buffer's bytes from offset on, with the run's slots not yet live masked.
static void MaskedBytes(VolumeFolder* dir, const PendingRun& run, size_t offset, size_t length, uint8_t* out)
{
    std::memcpy(out, dir->DirectoryBuffer + offset, length);
    ApplyPendingFreeMarks(dir, static_cast<int>(offset / kSlotSize), static_cast<int>(length / kSlotSize), out);
    for (int k = run.liveTo; k < run.first + run.count; ++k) {
        size_t at = static_cast<size_t>(k) * kSlotSize;
        if (at >= offset && at < offset + length) out[at - offset] = run.marks[k - run.first];
    }
}

// The sector that holds slot, as run has it on the image. 0 ok, 1 failed.
static int WriteRunSector(VolumeFolder* dir, const PendingRun& run, int slot)
{
    Volume* vol = dir->volume;
    uint32_t sector;
    if (SlotSector(dir, slot, &sector) != 0) return 1;
    uint8_t bytes[512];
    MaskedBytes(dir, run, static_cast<size_t>(slot / kSlotsPerSector) * 512, 512, bytes);
    return WriteSector(&vol->image, sector, bytes);
}

VolumeResult CommitNewEntryRun(VolumeFolder* dir, const DirEntry& entry, const uint8_t (*longSlots)[32], int longCount, int first, bool grew)
{
    Volume* vol = dir->volume;
    int last = first + longCount;
    if (first < 0 || longCount < 0 || longCount > kMaxLongNameSlots || last >= dir->entryCount) return kVolumeWriteFailed;
    uint8_t* buffer = dir->DirectoryBuffer;
    int endSlot = 0;
    while (endSlot < dir->entryCount && buffer[static_cast<size_t>(endSlot) * kSlotSize] != kSlotEnd)
        ++endSlot;
    // A run that starts past the end mark (the next sector's first slot)
    // leaves the slots between marked deleted: stale slots there must not
    // come alive, and the directory must go on to the run.
    int touchedFrom = first;
    for (int k = endSlot; k < first; ++k) {
        buffer[static_cast<size_t>(k) * kSlotSize] = kSlotDeleted;
        touchedFrom = std::min(touchedFrom, k);
    }
    PendingRun run;
    run.first = first;
    run.count = longCount + 1;
    for (int k = first; k <= last; ++k) run.marks[k - first] = k >= endSlot ? kSlotEnd : kSlotDeleted;
    for (int k = 0; k < longCount; ++k)
        std::memcpy(buffer + static_cast<size_t>(first + k) * kSlotSize, longSlots[k], kSlotSize);
    WriteDirEntry(dir, entry, last);
    // A run taken from the end of the directory hands the end mark on.
    bool endAfter = last >= endSlot && last + 1 < dir->entryCount;
    if (endAfter) buffer[static_cast<size_t>(last + 1) * kSlotSize] = kSlotEnd;

    // 1. Every sector the run touches, with all of it still marked free, the
    //    last first: the end mark after the run stands before the slots in
    //    front of it turn from end marks to deleted ones. A grown directory's
    //    new cluster whole, then its end mark in the table, goes before them.
    run.liveTo = first;
    int grownFirst = grew ? dir->entryCount - SlotsPerCluster(vol->geometry) : dir->entryCount;
    int lastTouched = endAfter ? last + 1 : last;
    if (grew) {
        uint8_t contents[kMaxClusterBytes];
        MaskedBytes(dir, run, static_cast<size_t>(grownFirst) * kSlotSize, static_cast<size_t>(vol->geometry.clusterBytes), contents);
        if (WriteGrownCluster(dir, contents) != 0) return kVolumeWriteFailed;
    }
    int fromSector = touchedFrom / kSlotsPerSector;
    for (int sector = std::min(lastTouched, grownFirst - 1) / kSlotsPerSector; sector >= fromSector; --sector)
        if (WriteRunSector(dir, run, sector * kSlotsPerSector) != 0) return kVolumeWriteFailed;
    // 2. The table: the entry's chain and the grown directory's link.
    if (WriteTableCopies(vol) != 0) return kVolumeWriteFailed;
    // Nothing comes alive before the data, the table and the run are on the disk.
    if (ImageBarrier(&vol->image) != 0) return kVolumeWriteFailed;
    // 3. The slots come alive a sector at a time, in one write where the run
    //    lies in one sector: long-name slots of an earlier sector first, the
    //    entry's sector, with the entry, last. The entry comes alive with the
    //    last write, as a plain entry does, so that an undo after any failed
    //    write finds it not yet alive.
    for (int sector = first / kSlotsPerSector; sector <= last / kSlotsPerSector; ++sector) {
        // An earlier sector's slots on the disk before the next sector's.
        if (sector > first / kSlotsPerSector && ImageBarrier(&vol->image) != 0) return kVolumeWriteFailed;
        run.liveTo = std::min(last + 1, (sector + 1) * kSlotsPerSector);
        if (WriteRunSector(dir, run, sector * kSlotsPerSector) != 0) return kVolumeWriteFailed;
    }
    // Table and directory are on the image whole; deferred entries wait for their flush.
    return FlushesAreDeferred(vol) ? FlushVolumeUnlessDeferred(dir) : kVolumeOk;
}
