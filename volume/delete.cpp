// Deletion of files and of long-name entries.
#include "volume/delete.h"

#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/fat.h"
#include "volume/names.h"
#include "volume/undo.h"

static int DeleteFileEntry(int slot, bool withLongName);

int DeleteEntry(int slot)
{
    return DeleteFileEntry(slot, false);
}

int DeleteEntryWithLongName(int slot)
{
    return DeleteFileEntry(slot, true);
}

/* Delete the file in slot: mark it, free its chain, flush. 1 deleted, 0 not. */
static int DeleteFileEntry(int slot, bool withLongName)
{
    if (!VolumeIsOpen() || CurrentDirectory.DirectoryBuffer == nullptr) return 0;
    DirEntry e = ReadDirEntry(slot);
    // A free slot's first cluster may belong to a live file by now.
    if (e.name[0] == kSlotEnd || e.name[0] == kSlotDeleted) return 0;
    if (e.attribute & kAttrDirectory) return 0;
    if (e.attribute & kAttrVolumeLabel) return 0;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(&snapshot) != 0) return 0;
    // Deferred, the directory goes to the image as a whole before the table.
    bool writeNow = !FlushesAreDeferred();
    int firstLong = slot;
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    bool longName = withLongName && GatherLongName(slot, units, &count, &firstLong) == kLongNameFound;
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    int from = longName ? firstLong : slot;
    for (int i = from; i < slot; ++i) {
        DirEntry part = ReadDirEntry(i);
        part.name[0] = kSlotDeleted;
        WriteDirEntry(part, i);
    }
    // The long name's sectors before the entry's own, each once, and on the
    // disk before it.
    bool before = false;
    for (int i = from; i < slot && i / kSlotsPerSector != slot / kSlotsPerSector; ++i) {
        if (i != from && i % kSlotsPerSector != 0) continue;
        before = writeNow;
        if (writeNow && WriteSlotSector(i, kSlotDeleted) != 0) {
            RestoreSnapshot(&snapshot);
            FlushVolume();
            return 0;
        }
    }
    if (before && ImageBarrier() != 0) {
        RestoreSnapshot(&snapshot);
        FlushVolume();
        return 0;
    }
    e.name[0] = kSlotDeleted;
    if (e.firstCluster != 0) FreeChain(e.firstCluster);
    WriteDirEntry(e, slot);
    // The slot goes to the image before the table: a crash between the two
    // then leaves lost clusters, never a live entry on freed clusters.
    if ((writeNow && WriteSlotSector(slot, kSlotDeleted) != 0) || FlushVolumeUnlessDeferred() != 0) {
        RestoreSnapshot(&snapshot);
        FlushVolume();
        return 0;
    }
    return 1;
}

/* Mark every long-name slot (attribute low four bits set) deleted, then flush. */
int DeleteLongNameEntries()
{
    if (!VolumeIsOpen() || CurrentDirectory.DirectoryBuffer == nullptr) return 1;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(&snapshot) != 0) return 1;
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry e = ReadDirEntry(i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted) continue;
        if ((e.attribute & kAttrLongName) == kAttrLongName) {
            e.name[0] = kSlotDeleted;
            WriteDirEntry(e, i);
        }
    }
    if (FlushVolume() != 0) {
        RestoreSnapshot(&snapshot);
        FlushVolume();
        return 1;
    }
    return 0;
}
