// Making and removing folders. A new folder's cluster reaches the image
// before the entry that names it, and a removed folder's entry leaves the
// image before its cluster is released: a crash leaves lost clusters at worst.
#include "volume/folders.h"

#include <cstring>
#include <vector>

#include "host/host.h"
#include "image/byte_order.h"
#include "image/image_file.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/fat.h"
#include "volume/path.h"
#include "volume/undo.h"
#include "volume/volume.h"

// The slot must be zeroed beforehand, since only some fields are set here; the size then stays 0,
// as FAT has it for folders. name11 gives exactly 11 bytes padded with spaces, and its terminator
// is not copied.
static void PutDotEntry(uint8_t* slot, const char* name11, uint16_t cluster, uint16_t date, uint16_t time)
{
    std::memcpy(slot + kSlotName, name11, 11);
    slot[kSlotAttribute] = kAttrDirectory;
    Store16(slot + kSlotTime, time);
    Store16(slot + kSlotDate, date);
    Store16(slot + kSlotCluster, cluster);
}

// Backs out of a half-made change: ends the batch, puts the folder back from the snapshot and,
// when written is set, flushes the old state over whatever reached the image. It returns result
// unchanged even if that flush fails. A WriteFailure(vol) argument is evaluated before this body
// runs, so it describes the failed write and not the write-back.
static VolumeResult Undo(VolumeFolder* dir, VolumeSnapshot* snapshot, VolumeResult result, bool written)
{
    Volume* vol = dir->volume;
    EndImageBatch(&vol->image);
    RestoreSnapshot(dir, snapshot);
    // Part of the new state may have reached the image; write the old back.
    if (written) FlushVolume(dir);
    return result;
}

// Climbs the ".." links and counts the steps: for a folder inside a folder of the root, the first
// ".." gives the parent, the second gives 0, and the result is 2. A loop of links cannot hang it,
// as the count stops at 65, kTreeDepthLimit + 1.
int FolderDepth(Volume* vol, int firstCluster)
{
    uint8_t sector[512];
    int depth = 0;
    // A folder's first sector holds "." and then "..", which names its parent (0 the root).
    for (int cluster = firstCluster; cluster != 0 && depth <= kTreeDepthLimit; ++depth) {
        // A link outside the data area cannot be followed, so it counts as one more level and ends
        // the climb.
        if (!IsDataCluster(vol->geometry, cluster)) return depth + 1;
        if (ReadSectorOrZeros(vol, ClusterFirstUnit(vol->geometry, cluster), sector) != 0) return -1;
        cluster = Load16(sector + kSlotSize + kSlotCluster);
    }
    return depth;
}

VolumeResult MakeDirectory(VolumeFolder* dir, const uint8_t name11[11])
{
    EntryNames names;
    PlainEntryNames(name11, &names);
    return MakeDirectoryNamed(dir, names);
}

VolumeResult MakeDirectoryNamed(VolumeFolder* dir, const EntryNames& given)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    int depth = FolderDepth(vol, dir->firstCluster);
    if (depth < 0) return kVolumeWriteFailed;
    // A parent at depth 64 is refused because the new folder would be at 65; one at 63 is
    // accepted.
    if (depth >= kTreeDepthLimit) return kVolumeTooDeep;
    EntryNames names = given;
    DirEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, names.name11, 8);
    std::memcpy(entry.extension, names.name11 + 8, 3);
    int existing = -1;
    if (FindEntryNamed(dir, names, &existing) != kVolumeNotFound) return kVolumeExists;
    if (AssignAlias(dir, &names) != kVolumeOk) return kVolumeExists;
    // AssignAlias may change the stored name, so the entry takes it again before the slots are
    // built.
    std::memcpy(entry.name, names.name11, 8);
    std::memcpy(entry.extension, names.name11 + 8, 3);
    entry.attribute = kAttrDirectory;
    HostCurrentDosStamp(&entry.date, &entry.time);
    uint8_t longSlots[kMaxLongNameSlots][32];
    int longCount = 0;
    BuildEntrySlots(names, entry, longSlots, &longCount);

    VolumeSnapshot snapshot;
    if (TakeSnapshot(dir, &snapshot) != 0) return kVolumeNoMemory;
    bool grew = false;
    int slot;
    if (longCount > 0) {
        // One slot more than the long name needs, for the entry itself. With two long-name slots
        // starting at slot 5, the entry lands in slot 7, the slot + longCount used below.
        slot = ReserveSlots(dir, longCount + 1, &grew);
        if (slot < 0) return Undo(dir, &snapshot, slot == -1 ? kVolumeNoSlot : kVolumeNoSpace, false);
    } else {
        slot = FindFreeSlot(dir);
        if (slot < 0) {
            // The root has a fixed number of slots; only a subfolder can take another cluster.
            if (!dir->inSubdirectory) return Undo(dir, &snapshot, kVolumeNoSlot, false);
            if (ExtendDirectory(dir, dir->firstCluster) != 0) return Undo(dir, &snapshot, kVolumeNoSpace, false);
            grew = true;
            slot = FindFreeSlot(dir);
            if (slot < 0) return Undo(dir, &snapshot, kVolumeNoSlot, false);
        }
    }
    // The mark the slot had before this operation. A slot past the snapshot's count, as after
    // growth, has no old mark and is treated as the end of the folder.
    uint8_t freeMark = snapshot.entryCount > slot ? snapshot.directory[static_cast<size_t>(slot) * kSlotSize] : 0;
    int cluster = FindClusterForNewData(dir);
    if (cluster == 0) return Undo(dir, &snapshot, kVolumeNoSpace, false);
    uint8_t contents[kMaxClusterBytes];
    std::memset(contents, 0, sizeof contents);
    PutDotEntry(contents, ".          ", static_cast<uint16_t>(cluster), entry.date, entry.time);
    // ".." of a folder in the root names cluster 0.
    PutDotEntry(contents + kSlotSize, "..         ", static_cast<uint16_t>(dir->firstCluster), entry.date,
                entry.time);
    // The contents are written before the table marks the cluster as used and before an entry
    // names it.
    if (WriteCluster(vol, cluster, contents) != 0) return Undo(dir, &snapshot, WriteFailure(vol), false);
    FatSet(vol, cluster, EndOfChain);
    entry.firstCluster = static_cast<uint16_t>(cluster);
    WriteCaseFlags(dir, slot + longCount, 0);
    int committed = longCount > 0
                        ? CommitNewEntryRun(dir, entry, longSlots, longCount, slot, grew)
                        : CommitNewEntry(dir, entry, slot, freeMark == kSlotDeleted ? kSlotDeleted : kSlotEnd, grew);
    if (committed != 0) return Undo(dir, &snapshot, WriteFailure(vol), true);
    return kVolumeOk;
}

// Searches the chain up to the end mark; slots after that mark are unused whatever they hold. A
// full folder may have no end mark, so running out of clusters without finding content also counts
// as empty.
bool DirectoryIsEmpty(Volume* vol, int firstCluster)
{
    uint8_t contents[kMaxClusterBytes];
    ChainWalk walk;
    for (int c = ChainStart(vol, &walk, firstCluster); c != 0; c = ChainNext(vol, &walk)) {
        std::memset(contents, 0, sizeof contents);
        // An absent sector reads as zeros, as loading a folder takes it; a
        // sector that is there but cannot be read hides what it holds.
        for (int i = 0; i < vol->geometry.unitsPerCluster; ++i) {
            uint32_t sector = ClusterFirstUnit(vol->geometry, c) + static_cast<uint32_t>(i);
            if (ReadSectorOrZeros(vol, sector, contents + kUnitSize * i) != 0) return false;
        }
        for (int i = 0; i < SlotsPerCluster(vol->geometry); ++i) {
            const uint8_t* slot = contents + i * kSlotSize;
            if (slot[0] == kSlotEnd) return true;
            if (!IsLiveSlot(slot)) continue;
            // Matches "." and ".." only when a space follows, so a name such as ".A" counts as
            // content. So does an entry named "." without the folder attribute.
            bool dot = slot[0] == '.' && (slot[1] == ' ' || (slot[1] == '.' && slot[2] == ' '));
            if (!(dot && (slot[kSlotAttribute] & kAttrDirectory))) return false;
        }
    }
    return true;
}

// Folders among count slots, "." and ".." aside; *ended once the end mark is met.
static int FoldersAmong(const uint8_t* slots, int count, bool* ended)
{
    int folders = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* slot = slots + i * kSlotSize;
        if (slot[0] == kSlotEnd) {
            *ended = true;
            break;
        }
        if (slot[0] == kSlotDeleted || slot[kSlotAttribute] == kAttrLongName) continue;
        if (!(slot[kSlotAttribute] & kAttrDirectory) || (slot[kSlotAttribute] & kAttrVolumeLabel)) continue;
        bool dot = slot[0] == '.' && (slot[1] == ' ' || (slot[1] == '.' && slot[2] == ' '));
        if (!dot) ++folders;
    }
    return folders;
}

// Reads count sectors from first into out, an absent one as zeros. 0 read, 1 not.
static int ReadSectorsOrZeros(Volume* vol, uint32_t first, int count, uint8_t* out)
{
    // Clearing first is what makes absent sectors, those with a negative SectorMap value, read as
    // zeros: the loop skips them.
    std::memset(out, 0, static_cast<size_t>(count) * 512);
    for (int i = 0; i < count; ++i)
        if (vol->image.SectorMap[first + i] >= 0 && ReadSector(&vol->image, first + i, out + 512 * i) != 0) return 1;
    return 0;
}

int CountSubfolders(Volume* vol, int firstCluster)
{
    bool ended = false;
    if (firstCluster == 0) {
        std::vector<uint8_t> root(static_cast<size_t>(vol->geometry.rootUnits) * kUnitSize);
        if (ReadSectorsOrZeros(vol, static_cast<uint32_t>(vol->geometry.rootFirstUnit), vol->geometry.rootUnits, root.data()) != 0)
            return 0;
        return FoldersAmong(root.data(), vol->geometry.rootEntries, &ended);
    }
    uint8_t contents[kMaxClusterBytes];
    ChainWalk walk;
    int count = 0;
    // The end mark stops the walk across clusters as well as within one. A read failure also stops
    // it, keeping the count so far.
    for (int c = ChainStart(vol, &walk, firstCluster); c != 0 && !ended; c = ChainNext(vol, &walk)) {
        if (ReadSectorsOrZeros(vol, ClusterFirstUnit(vol->geometry, c), vol->geometry.unitsPerCluster, contents) != 0)
            break;
        count += FoldersAmong(contents, SlotsPerCluster(vol->geometry), &ended);
    }
    return count;
}

VolumeResult RemoveDirectory(VolumeFolder* dir, int slot)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr || slot < 0 ||
        slot >= dir->entryCount)
        return kVolumeNotOpen;
    DirEntry e = ReadDirEntry(dir, slot);
    if (!IsUserEntry(e) || !(e.attribute & kAttrDirectory)) return kVolumeNotAFolder;
    // A first cluster outside the data area leaves no contents to check and, below, no chain to
    // free; such an entry can still be removed.
    if (IsDataCluster(vol->geometry, e.firstCluster) && !DirectoryIsEmpty(vol, e.firstCluster)) return kVolumeNotEmpty;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(dir, &snapshot) != 0) return kVolumeNoMemory;
    // The entry leaves the image first, its long-name slots in the same
    // write or before it; its cluster is released after.
    e.name[0] = kSlotDeleted;
    WriteDirEntry(dir, e, slot);
    if (WriteDroppedSlots(dir, DropLongNameSlots(dir, slot), slot) != 0) return Undo(dir, &snapshot, WriteFailure(vol), true);
    // The deletion mark changed only the name in e, so its first cluster still leads to the chain.
    if (IsDataCluster(vol->geometry, e.firstCluster)) FreeChain(vol, e.firstCluster);
    if (FlushVolume(dir) != 0) return Undo(dir, &snapshot, WriteFailure(vol), true);
    return kVolumeOk;
}
