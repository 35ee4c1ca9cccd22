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
    int from = withLongName ? DropLongNameSlots(slot) : slot;
    e.name[0] = kSlotDeleted;
    if (e.firstCluster != 0) FreeChain(e.firstCluster);
    WriteDirEntry(e, slot);
    // The slot goes to the image before the table: a crash between the two
    // then leaves lost clusters, never a live entry on freed clusters. The
    // long name's slots go in the same write, or before it.
    if ((writeNow && WriteDroppedSlots(from, slot) != 0) || FlushVolumeUnlessDeferred() != 0) {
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

int DropLongNameSlots(int slot)
{
    int first = slot;
    for (int i = slot - 1; i >= 0; --i) {
        DirEntry e = ReadDirEntry(i);
        if (e.name[0] == kSlotEnd || e.name[0] == kSlotDeleted || e.attribute != kAttrLongName) break;
        e.name[0] = kSlotDeleted;
        WriteDirEntry(e, i);
        first = i;
    }
    return first;
}

int WriteDroppedSlots(int first, int slot)
{
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    bool before = false;
    for (int i = first; i < slot && i / kSlotsPerSector != slot / kSlotsPerSector; ++i) {
        if (i != first && i % kSlotsPerSector != 0) continue;
        if (WriteSlotSector(i, CurrentDirectory.DirectoryBuffer[static_cast<size_t>(i) * kSlotSize]) != 0) return 1;
        before = true;
    }
    // The earlier sectors on the disk before the entry's own.
    if (before && ImageBarrier() != 0) return 1;
    return WriteSlotSector(slot, CurrentDirectory.DirectoryBuffer[static_cast<size_t>(slot) * kSlotSize]);
}
