// Renaming and moving entries. A rename to an 8.3 name changes the name
// bytes in place with one sector write where the host's disk cannot tear that
// write; else, and for a long name, it goes as a move does. A move first
// marks the old entry deleted, then points a moved folder's ".." at its new
// parent, and only then adds the entry to the target directory as a new entry
// is added: no two entries ever name one chain, for removing either would
// free the other's clusters. A crash in between leaves the entry under
// neither name, its chain lost clusters that check --repair gives back; no
// cluster is copied or released, so a crash can lose no data.
#include "volume/move.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/byte_order.h"
#include "image/image_file.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/tree.h"
#include "volume/undo.h"
#include "volume/volume.h"


// The slots of the directory at firstCluster, read as LoadDirectory reads
// them, but every failed read reported: a move must not act on a directory
// it could not read whole. 0 ok, 1 failed.
static int ReadDirectorySlots(Volume* vol, int firstCluster, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    if (firstCluster == 0) {
        bytes->resize(static_cast<size_t>(vol->geometry.rootUnits) * 512);
        for (int i = 0; i < vol->geometry.rootUnits; ++i)
            if (ReadSectorOrZeros(vol, static_cast<uint32_t>(vol->geometry.rootFirstUnit + i), bytes->data() + 512 * i) != 0)
                return 1;
        return 0;
    }
    ChainWalk walk;
    for (int c = ChainStart(vol, &walk, firstCluster); c != 0; c = ChainNext(vol, &walk)) {
        size_t at = bytes->size();
        bytes->resize(at + vol->geometry.clusterBytes);
        for (int i = 0; i < vol->geometry.unitsPerCluster; ++i)
            if (ReadSectorOrZeros(vol, ClusterFirstUnit(vol->geometry, c) + static_cast<uint32_t>(i), bytes->data() + at + kUnitSize * i) != 0)
                return 1;
    }
    return bytes->empty() ? 1 : 0;
}

// Makes the given slots the current directory. 0 ok, 1 no memory.
static int InstallDirectory(VolumeFolder* dir, int firstCluster, const std::vector<uint8_t>& bytes)
{
    uint8_t* buffer = new (std::nothrow) uint8_t[bytes.size()];
    if (buffer == nullptr) return 1;
    std::memcpy(buffer, bytes.data(), bytes.size());
    ReleaseDirectory(dir);
    dir->DirectoryBuffer = buffer;
    dir->entryCount = static_cast<int>(bytes.size() / kSlotSize);
    dir->firstCluster = firstCluster;
    dir->inSubdirectory = firstCluster != 0;
    return 0;
}

// Table and directory of a snapshot back in memory, its directory current.
static void InstallSnapshot(VolumeFolder* dir, const VolumeSnapshot* snapshot, int firstCluster)
{
    Volume* vol = dir->volume;
    std::memcpy(vol->table, snapshot->table, kMaxFatBytes);
    InstallDirectory(dir, firstCluster, snapshot->directory);
}

// The ".." slot among the first sector's slots of a folder, -1 when none.
static int DotDotSlot(const uint8_t* sector)
{
    for (int i = 0; i < kSlotsPerSector; ++i) {
        const uint8_t* slot = sector + i * kSlotSize;
        if (slot[0] == kSlotEnd) break;
        if (slot[0] == '.' && slot[1] == '.' && slot[2] == ' ' && (slot[kSlotAttribute] & kAttrDirectory) &&
            slot[kSlotAttribute] != kAttrLongName)
            return i;
    }
    return -1;
}

// Whether the folder at folderCluster is targetCluster or lies above it: the
// walk goes up from the target through ".." entries. 0 no, 1 yes, 2 a read failed.
static int FolderHoldsTarget(Volume* vol, int folderCluster, int targetCluster)
{
    int c = targetCluster;
    uint8_t sector[512];
    // Each step goes one folder up; a ".." loop ends with the step bound.
    for (int steps = 0; IsDataCluster(vol->geometry, c) && steps <= vol->geometry.dataClusters; ++steps) {
        if (c == folderCluster) return 1;
        if (ReadSectorOrZeros(vol, ClusterFirstUnit(vol->geometry, c), sector) != 0) return 2;
        int slot = DotDotSlot(sector);
        if (slot < 0) return 0;
        c = Load16(sector + slot * kSlotSize + kSlotCluster);
    }
    return 0;
}

// Whether the one sector write of a rename in place could tear: it changes
// the entry's 11 name bytes and drops the long-name slots that share its
// sector, and the host's disk could take part of that write without the rest
// (a third name, or a long name cut short).
static bool RenameInPlaceCanTear(VolumeFolder* dir, int slot, const uint8_t name11[11])
{
    Volume* vol = dir->volume;
    uint32_t sector;
    if (SlotSector(dir, slot, &sector) != 0) return true;
    int firstInSector = slot - slot % kSlotsPerSector;
    uint8_t before[512], after[512];
    std::memcpy(before, dir->DirectoryBuffer + static_cast<size_t>(firstInSector) * kSlotSize, 512);
    std::memcpy(after, before, 512);
    std::memcpy(after + (slot - firstInSector) * kSlotSize, name11, 11);
    for (int i = slot - 1; i >= firstInSector; --i) {
        uint8_t* part = after + (i - firstInSector) * kSlotSize;
        if (part[0] == kSlotEnd || part[0] == kSlotDeleted || part[kSlotAttribute] != kAttrLongName) break;
        part[0] = kSlotDeleted;
    }
    return SectorWriteCanTear(&vol->image, sector, before, after);
}

static VolumeResult RenameInPlace(VolumeFolder* dir, int slot, const DirEntry& entry, const uint8_t name11[11])
{
    Volume* vol = dir->volume;
    // A plain name is shown as stored: lower-case flags go, even when only they change.
    DirEntry renamed = entry;
    SetEntryName(&renamed, name11);
    renamed.caseFlags = static_cast<uint8_t>(renamed.caseFlags & ~(kCaseLowerBase | kCaseLowerExtension));
    EntryNames plain;
    PlainEntryNames(name11, &plain);
    int taken = -1;
    VolumeResult found = FindEntryNamed(dir, plain, &taken);
    if (found == kVolumeAmbiguous || (found == kVolumeOk && taken != slot)) return kVolumeExists;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(dir, &snapshot) != 0) return kVolumeNoMemory;
    // The name changes in one sector write. Long-name slots in another sector
    // go first: a crash between leaves the old 8.3 name without its long name.
    WriteDirEntry(dir, renamed, slot);
    WriteCaseFlags(dir, slot, renamed.caseFlags);
    int first = DropLongNameSlots(dir, slot);
    if (WriteDroppedSlots(dir, first, slot) != 0) {
        RestoreSnapshot(dir, &snapshot);
        // Part of the change may have reached the image: the old sectors go back.
        WriteDroppedSlots(dir, first, slot);
        return WriteFailure(vol);
    }
    return kVolumeOk;
}

// What a failed move has reached: the old entry dropped, the folder's "..", the new entry.
enum MoveStage { kStageNone, kStageRemoved, kStageDotDot, kStageAdded };

struct MoveWork {
    VolumeSnapshot source;   // the current directory and the table before the move
    int sourceCluster;
    VolumeSnapshot target;   // the target directory before the entry was added
    // Within one directory: the directory with the old entry dropped, the
    // new one not yet added, which an undo writes before the old entry returns.
    VolumeSnapshot dropped;
    int targetCluster;
    uint32_t dotDotSector;   // the moved folder's first sector, 0 when not rewritten
    uint8_t dotDotBytes[512];
};

// The table copies and the current directory's sectors that the image
// holds, as memory has them; absent sectors stay absent, so that an undone
// move leaves the image byte for byte as it was.
static void WriteBackPresent(VolumeFolder* dir)
{
    Volume* vol = dir->volume;
    WriteTableCopies(vol);
    for (int i = 0; i < dir->entryCount; i += kSlotsPerSector)
        WriteSlotSector(dir, i, dir->DirectoryBuffer[static_cast<size_t>(i) * kSlotSize]);
}

// Puts back what a failed move wrote, the last step first, and both
// folders as they were (into is the source itself within one folder). The
// new entry leaves the disk before the old one comes back.
static VolumeResult UndoMove(VolumeFolder* source, VolumeFolder* into, const MoveWork* w, int reached,
                             VolumeResult result)
{
    Volume* vol = source->volume;
    EndImageBatch(&vol->image);
    if (reached >= kStageAdded) {
        InstallSnapshot(into, into == source && w->dropped.taken ? &w->dropped : &w->target, w->targetCluster);
        WriteBackPresent(into);
        ImageBarrier(&vol->image);
    }
    if (reached >= kStageDotDot && w->dotDotSector != 0) WriteSector(&vol->image, w->dotDotSector, w->dotDotBytes);
    if (reached >= kStageRemoved) {
        InstallSnapshot(source, &w->source, w->sourceCluster);
        WriteBackPresent(source);
    }
    if (into != source && w->target.taken) InstallSnapshot(into, &w->target, w->targetCluster);
    InstallSnapshot(source, &w->source, w->sourceCluster);
    return result;
}

VolumeResult MoveEntry(VolumeFolder* source, int slot, VolumeFolder* target, const uint8_t name11[11])
{
    EntryNames names;
    PlainEntryNames(name11, &names);
    return MoveEntryNamed(source, slot, target, &names);
}

// The names an entry keeps when it moves: its long name, when it has one,
// with an alias made anew where it goes; else its 8.3 name.
static void OwnNames(VolumeFolder* dir, int slot, const DirEntry& entry, EntryNames* names)
{
    uint8_t name11[11];
    std::memcpy(name11, entry.name, 8);
    std::memcpy(name11 + 8, entry.extension, 3);
    PlainEntryNames(name11, names);
    int firstSlot = 0;
    if (GatherLongName(dir, slot, names->units, &names->count, &firstSlot) != kVolumeOk) {
        names->count = 0;
        return;
    }
    names->byteCount = LongNameToImageBytes(names->units, names->count, names->bytes, sizeof names->bytes, &names->exact);
}

VolumeResult MoveEntryNamed(VolumeFolder* dir, int slot, VolumeFolder* target, const EntryNames* given)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if (target->volume != vol) return kVolumeRefused;
    int targetCluster = target->firstCluster;
    // Within one folder the entry's own folder value takes the new name.
    VolumeFolder* into = targetCluster == dir->firstCluster ? dir : target;
    if (slot < 0 || slot >= dir->entryCount) return kVolumeNotFound;
    DirEntry entry = ReadDirEntry(dir, slot);
    if (entry.name[0] == kSlotEnd || entry.name[0] == kSlotDeleted) return kVolumeNotFound;
    bool folder = (entry.attribute & kAttrDirectory) != 0;
    if (!IsUserEntry(entry)) return kVolumeRefused;
    if (targetCluster != 0 && !IsDataCluster(vol->geometry, targetCluster)) return kVolumeNotFound;
    EntryNames names;
    if (given != nullptr) {
        names = *given;
    } else {
        OwnNames(dir, slot, entry, &names);
    }
    bool sameDirectory = targetCluster == dir->firstCluster;
    bool plainRename = sameDirectory && names.count == 0;
    if (plainRename) {
        bool sameName11 =
            std::memcmp(entry.name, names.name11, 8) == 0 && std::memcmp(entry.extension, names.name11 + 8, 3) == 0;
        // An entry shown in lower case and given its own name in upper case changes case.
        bool lowerShown = (entry.caseFlags & (kCaseLowerBase | kCaseLowerExtension)) != 0;
        // So does one with a long name given its plain 8.3 name: the long name goes.
        uint16_t units[kMaxLongNameUnits];
        size_t count = 0;
        int firstSlot = slot;
        bool longNamed = GatherLongName(dir, slot, units, &count, &firstSlot) == kVolumeOk;
        if (sameName11 && (given == nullptr || (!lowerShown && !longNamed))) return kVolumeOk;
        // One write where it cannot tear; else the new name goes to a slot of
        // its own and the old one is freed after, as a move does.
        if (!RenameInPlaceCanTear(dir, slot, names.name11)) return RenameInPlace(dir, slot, entry, names.name11);
    }
    if (folder && IsDataCluster(vol->geometry, entry.firstCluster)) {
        int holds = FolderHoldsTarget(vol, entry.firstCluster, targetCluster);
        if (holds == 1) return kVolumeIntoItself;
        if (holds == 2) return kVolumeWriteFailed;  // the folder could not be read
    }

    MoveWork* w = new (std::nothrow) MoveWork;
    if (w == nullptr) return kVolumeNoMemory;
    if (TakeSnapshot(dir, &w->source) != 0) {
        delete w;
        return kVolumeNoMemory;
    }
    w->sourceCluster = dir->firstCluster;
    w->targetCluster = targetCluster;
    w->dotDotSector = 0;
    VolumeResult result = kVolumeOk;
    int reached = kStageNone;
    w->target.taken = false;
    w->dropped.taken = false;
    std::vector<uint8_t> targetSlots;
    if (ReadDirectorySlots(vol, targetCluster, &targetSlots) != 0 ||
        InstallDirectory(into, targetCluster, targetSlots) != 0 || TakeSnapshot(into, &w->target) != 0) {
        result = WriteFailure(vol);
    }

    // The entry's names and slots in the target directory, found before
    // anything is written; within its own directory a rename to a long name
    // takes such slots too.
    DirEntry moved = entry;
    int taken = -1;
    VolumeResult named = result == kVolumeOk ? FindEntryNamed(into, names, &taken) : kVolumeNotFound;
    if (named == kVolumeAmbiguous) result = kVolumeExists;
    if (named != kVolumeOk) taken = -1;
    if (taken >= 0 && !(sameDirectory && taken == slot)) result = kVolumeExists;
    // Renamed in its folder, the entry's own 8.3 name is free for its new
    // name: "Makefile" for MAKEFILE keeps MAKEFILE as its alias.
    if (result == kVolumeOk && sameDirectory && taken == slot && names.count > 0) {
        // A change of case only: the entry keeps the 8.3 name it has, even
        // where a lower ~N came free since it was made.
        std::memcpy(names.name11, entry.name, 8);
        std::memcpy(names.name11 + 8, entry.extension, 3);
    } else if (result == kVolumeOk && AssignAliasSkipping(into, &names, sameDirectory ? slot : -1) != 0) {
        result = kVolumeExists;
    }
    SetEntryName(&moved, names.name11);
    uint8_t longSlots[kMaxLongNameSlots][32];
    int longCount = 0;
    BuildEntrySlots(names, moved, longSlots, &longCount);
    int newSlot = -1;
    bool grew = false;
    if (result == kVolumeOk && longCount > 0) {
        newSlot = ReserveSlots(into, longCount + 1, &grew);
        if (newSlot < 0) result = newSlot == -1 ? kVolumeNoSlot : kVolumeNoSpace;
    } else if (result == kVolumeOk) {
        newSlot = FindFreeSlot(into);
        if (newSlot < 0 && !into->inSubdirectory) result = kVolumeNoSlot;
        if (newSlot < 0 && result == kVolumeOk) {
            if (ExtendDirectory(into, targetCluster) != 0) {
                result = kVolumeNoSpace;
            } else {
                grew = true;
                newSlot = FindFreeSlot(into);
                if (newSlot < 0) result = kVolumeNoSlot;
            }
        }
    }
    uint8_t freeMark = kSlotEnd;
    if (result == kVolumeOk && longCount == 0 && w->target.entryCount > newSlot &&
        w->target.directory[static_cast<size_t>(newSlot) * kSlotSize] == kSlotDeleted)
        freeMark = kSlotDeleted;

    // (1) The old entry leaves the source directory, with its long-name
    //     slots: from here until (3) its chain is lost clusters, never named
    //     twice. Within one directory the buffer holds the new slots free yet.
    if (result == kVolumeOk) {
        DirEntry gone = entry;
        gone.name[0] = kSlotDeleted;
        WriteDirEntry(dir, gone, slot);
        int first = DropLongNameSlots(dir, slot);
        reached = kStageRemoved;
        if (WriteDroppedSlots(dir, first, slot) != 0) result = WriteFailure(vol);
        if (result == kVolumeOk && into == dir && TakeSnapshot(dir, &w->dropped) != 0) result = kVolumeNoMemory;
    }

    // (2) A moved folder's ".." names its new parent, 0 for the root, while
    //     no entry names the folder.
    if (result == kVolumeOk && folder && IsDataCluster(vol->geometry, entry.firstCluster)) {
        uint32_t sector = ClusterFirstUnit(vol->geometry, entry.firstCluster);
        uint8_t bytes[512];
        if (ReadSectorOrZeros(vol, sector, bytes) != 0) {
            result = WriteFailure(vol);
        } else {
            int dotDot = DotDotSlot(bytes);
            if (dotDot >= 0 && Load16(bytes + dotDot * kSlotSize + kSlotCluster) != targetCluster) {
                std::memcpy(w->dotDotBytes, bytes, sizeof bytes);
                w->dotDotSector = sector;
                Store16(bytes + dotDot * kSlotSize + kSlotCluster, static_cast<uint16_t>(targetCluster));
                reached = kStageDotDot;
                if (WriteSector(&vol->image, sector, bytes) != 0) result = WriteFailure(vol);
            }
        }
    }

    // (3) The entry in the target directory, added as a new entry is. Its
    //     slots come alive only after a barrier of their own commit (the
    //     table's), so the old entry's drop and the ".." are on the disk first.
    if (result == kVolumeOk) {
        reached = kStageAdded;
        WriteCaseFlags(into, newSlot + longCount, moved.caseFlags);
        VolumeResult added = longCount > 0 ? CommitNewEntryRun(into, moved, longSlots, longCount, newSlot, grew)
                                           : CommitNewEntry(into, moved, newSlot, freeMark, grew);
        if (added != kVolumeOk) result = WriteFailure(vol);
    }
    if (result != kVolumeOk) result = UndoMove(dir, into, w, reached, result);
    delete w;
    // A folder without a free slot for the new name renames in place.
    if (plainRename && (result == kVolumeNoSlot || result == kVolumeNoSpace))
        return RenameInPlace(dir, slot, entry, names.name11);
    return result;
}

// ---- a file moved over another ------------------------------------------

VolumeResult MoveOverFile(VolumeFolder* dir, int slot, VolumeFolder* targetFolder, int targetSlot)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if (targetFolder->volume != vol) return kVolumeRefused;
    if (slot < 0 || slot >= dir->entryCount) return kVolumeNotFound;
    DirEntry source = ReadDirEntry(dir, slot);
    if (!IsUserFile(source)) return kVolumeRefused;
    int sourceCluster = dir->firstCluster;
    int targetCluster = targetFolder->firstCluster;
    bool sameDirectory = targetCluster == sourceCluster;
    // Within one folder the entry's own folder value holds both.
    VolumeFolder* into = sameDirectory ? dir : targetFolder;
    if (sameDirectory && targetSlot == slot) return kVolumeOk;
    VolumeSnapshot before;
    if (TakeSnapshot(dir, &before) != 0) return kVolumeNoMemory;
    std::vector<uint8_t> targetSlots;
    std::vector<uint8_t> targetWas;
    if (!sameDirectory) {
        targetWas.assign(into->DirectoryBuffer, into->DirectoryBuffer + static_cast<size_t>(into->entryCount) * kSlotSize);
        if (ReadDirectorySlots(vol, targetCluster, &targetSlots) != 0 ||
            InstallDirectory(into, targetCluster, targetSlots) != 0) {
            InstallDirectory(into, targetCluster, targetWas);
            return WriteFailure(vol);
        }
    }
    DirEntry target = ReadDirEntry(into, targetSlot);
    if (targetSlot < 0 || targetSlot >= into->entryCount || !IsUserFile(target)) return kVolumeNotFound;
    // Where the host's disk could take the new first cluster without the
    // new size, the target goes first and the file moves under its names.
    if (SlotSwitchCanTear(into, targetSlot)) return kVolumeRefused;
    DirEntry switched = target;
    switched.attribute = source.attribute;
    switched.time = source.time;
    switched.date = source.date;
    switched.firstCluster = source.firstCluster;
    switched.size = source.size;
    // (1) The moved file's own entry goes, with its long-name slots: until
    //     (2) its chain is lost clusters and the target's name reads the old
    //     file; no two entries ever name one chain. Where both slots share a
    //     sector whose write cannot tear, that one write does (1) and (2).
    uint32_t sourceSector = 0, targetSector = 1;
    uint8_t sectorBefore[512];
    bool oneWrite = sameDirectory && SlotSector(dir, slot, &sourceSector) == 0 &&
                    SlotSector(into, targetSlot, &targetSector) == 0 && sourceSector == targetSector;
    if (oneWrite)
        std::memcpy(sectorBefore, dir->DirectoryBuffer + static_cast<size_t>(slot - slot % kSlotsPerSector) * kSlotSize,
                    512);
    DirEntry gone = source;
    gone.name[0] = kSlotDeleted;
    WriteDirEntry(dir, gone, slot);
    int first = DropLongNameSlots(dir, slot);
    if (oneWrite) {
        WriteDirEntry(into, switched, targetSlot);
        const uint8_t* after = dir->DirectoryBuffer + static_cast<size_t>(slot - slot % kSlotsPerSector) * kSlotSize;
        // A torn write could take the switch without the drop.
        oneWrite = !SectorWriteCanTear(&vol->image, sourceSector, sectorBefore, after);
        if (!oneWrite) WriteDirEntry(into, target, targetSlot);
    }
    if (WriteDroppedSlots(dir, first, slot) != 0) {
        InstallSnapshot(dir, &before, sourceCluster);
        WriteDroppedSlots(dir, first, slot);
        return WriteFailure(vol);
    }
    // The target's entry as it was, a barrier, then the moved entry back.
    auto putTargetBack = [&]() {
        WriteDirEntry(into, target, targetSlot);
        WriteSlotSector(into, targetSlot, target.name[0]);
        ImageBarrier(&vol->image);
        InstallSnapshot(dir, &before, sourceCluster);
        WriteDroppedSlots(dir, first, slot);
        return WriteFailure(vol);
    };
    // (2) The target's entry turns to the moved file's chain in one sector
    //     write, once the drop is on the disk: its names stay, the rest is
    //     the moved file's.
    if (!oneWrite) {
        WriteDirEntry(into, switched, targetSlot);
        // The switch is undone first, so that no state names a chain twice.
        if (ImageBarrier(&vol->image) != 0 || WriteSlotSector(into, targetSlot, switched.name[0]) != 0)
            return putTargetBack();
    }
    // (3) The replaced file's clusters are released last (the table's write
    //     waits for a barrier): a crash before leaves them lost, never named.
    if (IsDataCluster(vol->geometry, target.firstCluster)) FreeChain(vol, target.firstCluster);
    if (FlushVolume(dir) != 0) {
        // Back in the opposite order: the table, the target, the moved entry.
        std::memcpy(vol->table, before.table, kMaxFatBytes);
        WriteTableCopies(vol);
        return putTargetBack();
    }
    return kVolumeOk;
}

VolumeResult PlanRename(VolumeFolder* dir, int slot, VolumeFolder* target, const char* utf8Name, bool replace,
                        RenamePlan* plan)
{
    plan->stays = false;
    plan->existing = -1;
    plan->replaces = false;
    plan->key.clear();
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr || target->DirectoryBuffer == nullptr)
        return kVolumeNotOpen;
    if (slot < 0 || slot >= dir->entryCount) return kVolumeNotFound;
    DirEntry moved = ReadDirEntry(dir, slot);
    if (moved.name[0] == kSlotEnd || moved.name[0] == kSlotDeleted) return kVolumeNotFound;
    if (!IsUserEntry(moved)) return kVolumeRefused;
    VolumeFolder* into = target->firstCluster == dir->firstCluster ? dir : target;
    // The name it takes there: the one given, else its long name, else its 8.3 name.
    std::string longName;
    bool hasLongName = LongNameOf(dir, slot, &longName) == 0;
    std::string shown = ImageNameText(ShownName(moved));
    std::string name = utf8Name != nullptr ? LookupName(utf8Name) : hasLongName ? longName : shown;
    plan->key = MatchKey(name);
    // Where it is, under the name it has, it stays as it is.
    if (into == dir && (utf8Name == nullptr || (hasLongName ? utf8Name == longName : utf8Name == shown))) {
        plan->stays = true;
        return kVolumeOk;
    }
    VolumeResult allowed = CheckFolderMove(dir, slot, into->firstCluster);
    if (allowed != kVolumeOk) return allowed;
    int existing = -1;
    VolumeResult found = static_cast<VolumeResult>(FindEntryByText(into, name, &existing));
    if (found == kVolumeNotFound || (found == kVolumeOk && into == dir && existing == slot)) return kVolumeOk;
    if (found != kVolumeOk) return found;
    plan->existing = existing;
    // As POSIX rename does: a file replaces a file, a folder an empty folder.
    // A move under its own names replaces nothing.
    DirEntry there = ReadDirEntry(into, existing);
    bool folder = (moved.attribute & kAttrDirectory) != 0;
    bool thereFolder = (there.attribute & kAttrDirectory) != 0;
    if (!replace || utf8Name == nullptr) return kVolumeExists;
    if (folder && !thereFolder) return kVolumeNotAFolder;
    if (!folder && thereFolder) return kVolumeIsAFolder;
    if (thereFolder && IsDataCluster(vol->geometry, there.firstCluster) && !DirectoryIsEmpty(vol, there.firstCluster))
        return kVolumeNotEmpty;
    plan->replaces = true;
    return kVolumeOk;
}

VolumeResult RenameEntry(VolumeFolder* dir, int slot, VolumeFolder* target, const char* utf8Name,
                         const EntryNames* names, bool replace)
{
    RenamePlan plan;
    VolumeResult planned = PlanRename(dir, slot, target, utf8Name, replace, &plan);
    if (planned != kVolumeOk || plan.stays) return planned;
    VolumeFolder* into = target->firstCluster == dir->firstCluster ? dir : target;
    if (plan.replaces) {
        VolumeResult cleared;
        if (ReadDirEntry(dir, slot).attribute & kAttrDirectory) {
            cleared = RemoveDirectory(into, plan.existing);
        } else {
            // The target's name reads the old file or the moved one, never nothing.
            VolumeResult over = MoveOverFile(dir, slot, into, plan.existing);
            if (over != kVolumeRefused) return over;
            // A write that could tear: the target goes first, then the move.
            cleared = DeleteEntryWithLongName(into, plan.existing);
        }
        if (cleared != kVolumeOk) return cleared;
    }
    return MoveEntryNamed(dir, slot, into, names);
}
