// Deletion of files and of long-name entries.
#include "volume/delete.h"

#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/fat.h"
#include "volume/names.h"
#include "volume/undo.h"
#include "volume/volume.h"

static VolumeResult DeleteFileEntry(VolumeFolder* dir, int slot, bool withLongName);

VolumeResult DeleteEntry(VolumeFolder* dir, int slot)
{
    return DeleteFileEntry(dir, slot, false);
}

VolumeResult DeleteEntryWithLongName(VolumeFolder* dir, int slot)
{
    return DeleteFileEntry(dir, slot, true);
}

/* Delete the file in slot: mark it, free its chain, flush. */
static VolumeResult DeleteFileEntry(VolumeFolder* dir, int slot, bool withLongName)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    DirEntry e = ReadDirEntry(dir, slot);
    // A free slot's first cluster may belong to a live file by now.
    if (e.name[0] == kSlotEnd || e.name[0] == kSlotDeleted) return kVolumeNotFound;
    if (e.attribute == kAttrLongName || (e.attribute & kAttrVolumeLabel)) return kVolumeRefused;
    if (e.attribute & kAttrDirectory) return kVolumeIsAFolder;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(dir, &snapshot) != 0) return kVolumeNoMemory;
    // Deferred, the directory goes to the image as a whole before the table.
    bool writeNow = !FlushesAreDeferred(vol);
    int from = withLongName ? DropLongNameSlots(dir, slot) : slot;
    e.name[0] = kSlotDeleted;
    if (e.firstCluster != 0) FreeChain(vol, e.firstCluster);
    WriteDirEntry(dir, e, slot);
    // The slot goes to the image before the table: a crash between the two
    // then leaves lost clusters, never a live entry on freed clusters. The
    // long name's slots go in the same write, or before it.
    if ((writeNow && WriteDroppedSlots(dir, from, slot) != 0) || FlushVolumeUnlessDeferred(dir) != 0) {
        RestoreSnapshot(dir, &snapshot);
        FlushVolume(dir);
        return WriteFailure(vol);
    }
    return kVolumeOk;
}

/* Mark every long-name slot (attribute low four bits set) deleted, then flush. */
VolumeResult DeleteLongNameEntries(VolumeFolder* dir)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(dir, &snapshot) != 0) return kVolumeNoMemory;
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted) continue;
        if ((e.attribute & kAttrLongName) == kAttrLongName) {
            e.name[0] = kSlotDeleted;
            WriteDirEntry(dir, e, i);
        }
    }
    if (FlushVolume(dir) != 0) {
        RestoreSnapshot(dir, &snapshot);
        FlushVolume(dir);
        return WriteFailure(vol);
    }
    return kVolumeOk;
}

int DropLongNameSlots(VolumeFolder* dir, int slot)
{
    int first = slot;
    for (int i = slot - 1; i >= 0; --i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd || e.name[0] == kSlotDeleted || e.attribute != kAttrLongName) break;
        e.name[0] = kSlotDeleted;
        WriteDirEntry(dir, e, i);
        first = i;
    }
    return first;
}

VolumeResult WriteDroppedSlots(VolumeFolder* dir, int first, int slot)
{
    Volume* vol = dir->volume;
    bool before = false;
    for (int i = first; i < slot && i / kSlotsPerSector != slot / kSlotsPerSector; ++i) {
        if (i != first && i % kSlotsPerSector != 0) continue;
        if (WriteSlotSector(dir, i, dir->DirectoryBuffer[static_cast<size_t>(i) * kSlotSize]) != 0) return kVolumeWriteFailed;
        before = true;
    }
    // The earlier sectors on the disk before the entry's own.
    if (before && ImageBarrier(&vol->image) != 0) return kVolumeWriteFailed;
    return WriteSlotSector(dir, slot, dir->DirectoryBuffer[static_cast<size_t>(slot) * kSlotSize]);
}
