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

static void PutDotEntry(uint8_t* slot, const char* name11, uint16_t cluster, uint16_t date, uint16_t time)
{
    std::memcpy(slot + kSlotName, name11, 11);
    slot[kSlotAttribute] = kAttrDirectory;
    Store16(slot + kSlotTime, time);
    Store16(slot + kSlotDate, date);
    Store16(slot + kSlotCluster, cluster);
}

static FolderResult Undo(VolumeSnapshot* snapshot, FolderResult result, bool written)
{
    EndImageBatch();
    RestoreSnapshot(snapshot);
    // Part of the new state may have reached the image; write the old back.
    if (written) FlushVolume();
    return result;
}

FolderResult MakeDirectory(const uint8_t name11[11])
{
    EntryNames names;
    PlainEntryNames(name11, &names);
    return MakeDirectoryNamed(names);
}

FolderResult MakeDirectoryNamed(const EntryNames& given)
{
    if (!VolumeIsOpen() || CurrentDirectory.DirectoryBuffer == nullptr) return FolderFailed;
    EntryNames names = given;
    DirEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, names.name11, 8);
    std::memcpy(entry.extension, names.name11 + 8, 3);
    std::string typed = names.count > 0 ? std::string(reinterpret_cast<const char*>(names.bytes), names.byteCount)
                                        : ShownName(entry);
    if (FindShownEntry(typed) >= 0) return FolderExists;
    if (AssignAlias(&names) != 0) return FolderExists;
    std::memcpy(entry.name, names.name11, 8);
    std::memcpy(entry.extension, names.name11 + 8, 3);
    entry.attribute = kAttrDirectory;
    HostCurrentDosStamp(&entry.date, &entry.time);
    uint8_t longSlots[kMaxLongNameSlots][32];
    int longCount = 0;
    BuildEntrySlots(names, entry, longSlots, &longCount);

    VolumeSnapshot snapshot;
    if (TakeSnapshot(&snapshot) != 0) return FolderFailed;
    bool grew = false;
    int slot;
    if (longCount > 0) {
        slot = ReserveSlots(longCount + 1, &grew);
        if (slot < 0) return Undo(&snapshot, slot == -1 ? FolderNoDirEntry : FolderNoSpace, false);
    } else {
        slot = FindFreeSlot();
        if (slot < 0) {
            if (!CurrentDirectory.inSubdirectory) return Undo(&snapshot, FolderNoDirEntry, false);
            if (ExtendDirectory(CurrentDirectory.firstCluster) != 0) return Undo(&snapshot, FolderNoSpace, false);
            grew = true;
            slot = FindFreeSlot();
            if (slot < 0) return Undo(&snapshot, FolderNoDirEntry, false);
        }
    }
    uint8_t freeMark = snapshot.entryCount > slot ? snapshot.directory[static_cast<size_t>(slot) * kSlotSize] : 0;
    int cluster = FindClusterForNewData();
    if (cluster == 0) return Undo(&snapshot, FolderNoSpace, false);
    uint8_t contents[kClusterSize];
    std::memset(contents, 0, sizeof contents);
    PutDotEntry(contents, ".          ", static_cast<uint16_t>(cluster), entry.date, entry.time);
    // ".." of a folder in the root names cluster 0.
    PutDotEntry(contents + kSlotSize, "..         ", static_cast<uint16_t>(CurrentDirectory.firstCluster), entry.date,
                entry.time);
    if (WriteCluster(cluster, contents) != 0) return Undo(&snapshot, FolderFailed, false);
    FatSet(cluster, EndOfChain);
    entry.firstCluster = static_cast<uint16_t>(cluster);
    WriteCaseFlags(slot + longCount, 0);
    int committed = longCount > 0
                        ? CommitNewEntryRun(entry, longSlots, longCount, slot, grew)
                        : CommitNewEntry(entry, slot, freeMark == kSlotDeleted ? kSlotDeleted : kSlotEnd, grew);
    if (committed != 0) return Undo(&snapshot, FolderFailed, true);
    return FolderOk;
}

bool DirectoryIsEmpty(int firstCluster)
{
    uint8_t contents[kClusterSize];
    ChainWalk walk;
    for (int c = ChainStart(&walk, firstCluster); c != 0; c = ChainNext(&walk)) {
        std::memset(contents, 0, sizeof contents);
        // An absent sector reads as zeros, as loading a folder takes it; a
        // sector that is there but cannot be read hides what it holds.
        for (int i = 0; i < 2; ++i) {
            uint32_t sector = static_cast<uint32_t>(kFirstDataSector + 2 * (c - kFirstDataCluster) + i);
            if (Image.SectorMap[sector] >= 0 && ReadSector(sector, contents + 512 * i) != 0) return false;
        }
        for (int i = 0; i < kSlotsPerCluster; ++i) {
            const uint8_t* slot = contents + i * kSlotSize;
            if (slot[0] == kSlotEnd) return true;
            if (slot[0] == kSlotDeleted || slot[kSlotAttribute] == kAttrLongName) continue;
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
static int ReadSectorsOrZeros(uint32_t first, int count, uint8_t* out)
{
    std::memset(out, 0, static_cast<size_t>(count) * 512);
    for (int i = 0; i < count; ++i)
        if (Image.SectorMap[first + i] >= 0 && ReadSector(first + i, out + 512 * i) != 0) return 1;
    return 0;
}

int CountSubfolders(int firstCluster)
{
    bool ended = false;
    if (firstCluster == 0) {
        uint8_t root[kRootSectors * 512];
        if (ReadSectorsOrZeros(kRootFirstSector, kRootSectors, root) != 0) return 0;
        return FoldersAmong(root, kRootEntryCount, &ended);
    }
    uint8_t contents[kClusterSize];
    ChainWalk walk;
    int count = 0;
    for (int c = ChainStart(&walk, firstCluster); c != 0 && !ended; c = ChainNext(&walk)) {
        if (ReadSectorsOrZeros(static_cast<uint32_t>(kFirstDataSector + 2 * (c - kFirstDataCluster)), 2, contents) != 0)
            break;
        count += FoldersAmong(contents, kSlotsPerCluster, &ended);
    }
    return count;
}

FolderResult RemoveDirectory(int slot)
{
    if (!VolumeIsOpen() || CurrentDirectory.DirectoryBuffer == nullptr || slot < 0 ||
        slot >= CurrentDirectory.entryCount)
        return FolderFailed;
    DirEntry e = ReadDirEntry(slot);
    if (e.name[0] == kSlotEnd || e.name[0] == kSlotDeleted || e.attribute == kAttrLongName ||
        !(e.attribute & kAttrDirectory) || IsDotEntry(e) || IsDotDotEntry(e))
        return FolderNotAFolder;
    if (IsDataCluster(e.firstCluster) && !DirectoryIsEmpty(e.firstCluster)) return FolderNotEmpty;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(&snapshot) != 0) return FolderFailed;
    // The entry leaves the image first, its long-name slots in the same
    // write or before it; its cluster is released after.
    e.name[0] = kSlotDeleted;
    WriteDirEntry(e, slot);
    if (WriteDroppedSlots(DropLongNameSlots(slot), slot) != 0) return Undo(&snapshot, FolderFailed, true);
    if (IsDataCluster(e.firstCluster)) FreeChain(e.firstCluster);
    if (FlushVolume() != 0) return Undo(&snapshot, FolderFailed, true);
    return FolderOk;
}
