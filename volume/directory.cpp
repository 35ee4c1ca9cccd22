// Directory slots, the current directory, growth, counts and navigation.
#include "volume/directory.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/image_file.h"
#include "image/byte_order.h"
#include "volume/fat.h"
#include "volume/volume.h"

static bool SlotInBuffer(const VolumeFolder* dir, int slot)
{
    return dir->DirectoryBuffer != nullptr && slot >= 0 && slot < dir->entryCount;
}

/* Decode slot i; a slot outside the buffer reads as an all-zero end marker. */
DirEntry ReadDirEntry(const VolumeFolder* dir, int slot)
{
    DirEntry e;
    std::memset(&e, 0, sizeof e);
    if (!SlotInBuffer(dir, slot)) return e;
    const uint8_t* p = dir->DirectoryBuffer + slot * kSlotSize;
    std::memcpy(e.name, p + kSlotName, 8);
    std::memcpy(e.extension, p + kSlotExtension, 3);
    e.attribute = p[kSlotAttribute];
    e.caseFlags = p[kSlotCaseFlags];
    e.time = Load16(p + kSlotTime);
    e.date = Load16(p + kSlotDate);
    e.firstCluster = Load16(p + kSlotCluster);
    e.size = Load32(p + kSlotSize32);
    return e;
}

/* Encode an entry into slot i of the buffer; bytes 12 to 21 keep what they held. */
void WriteDirEntry(VolumeFolder* dir, const DirEntry& e, int slot)
{
    if (!SlotInBuffer(dir, slot)) return;
    uint8_t* p = dir->DirectoryBuffer + slot * kSlotSize;
    std::memcpy(p + kSlotName, e.name, 8);
    std::memcpy(p + kSlotExtension, e.extension, 3);
    p[kSlotAttribute] = e.attribute;
    Store16(p + kSlotTime, e.time);
    Store16(p + kSlotDate, e.date);
    Store16(p + kSlotCluster, e.firstCluster);
    Store32(p + kSlotSize32, e.size);
}

void WriteCaseFlags(VolumeFolder* dir, int slot, uint8_t caseFlags)
{
    if (!SlotInBuffer(dir, slot)) return;
    const uint8_t kFlags = kCaseLowerBase | kCaseLowerExtension;
    uint8_t* p = dir->DirectoryBuffer + slot * kSlotSize + kSlotCaseFlags;
    *p = static_cast<uint8_t>((*p & ~kFlags) | (caseFlags & kFlags));
}

void SetEntryName(DirEntry* e, const uint8_t name11[11])
{
    if (std::memcmp(e->name, name11, 8) == 0 && std::memcmp(e->extension, name11 + 8, 3) == 0) return;
    std::memcpy(e->name, name11, 8);
    std::memcpy(e->extension, name11 + 8, 3);
    e->caseFlags = static_cast<uint8_t>(e->caseFlags & ~(kCaseLowerBase | kCaseLowerExtension));
}

/* Drop the directory buffer; the entry count becomes 0. */
void AddPendingFreeMark(VolumeFolder* dir, int slot, uint8_t freeMark)
{
    dir->pendingFreeMarks.push_back({slot, freeMark});
}

void ClearPendingFreeMarks(VolumeFolder* dir)
{
    dir->pendingFreeMarks.clear();
}

bool HasPendingFreeMarks(VolumeFolder* dir)
{
    return !dir->pendingFreeMarks.empty();
}

void ApplyPendingFreeMarks(VolumeFolder* dir, int firstSlot, int slotCount, uint8_t* bytes)
{
    for (const PendingFreeMark& p : dir->pendingFreeMarks)
        if (p.slot >= firstSlot && p.slot < firstSlot + slotCount)
            bytes[static_cast<size_t>(p.slot - firstSlot) * kSlotSize] = p.mark;
}

void ReleaseDirectory(VolumeFolder* dir)
{
    // Changes whose flush was deferred belong to this folder: it comes first.
    Volume* vol = dir->volume;
    // Nothing deferred, nothing is written to the volume: folders read only
    // (the mount's views) are let go by any thread without touching it.
    bool deferring = vol != nullptr && (vol->flushesDeferred || vol->flushDue);
    if (deferring && (!vol->flushDue || vol->deferredFolder == dir)) FlushDeferred(dir);
    delete[] dir->DirectoryBuffer;
    dir->DirectoryBuffer = nullptr;
    dir->entryCount = 0;
}

/* Make the directory at firstCluster (0 = root) current, reading all of it. */
void LoadDirectory(VolumeFolder* dir, int firstCluster)
{
    Volume* vol = dir->volume;
    ReleaseDirectory(dir);
    const VolumeGeometry& g = vol->geometry;
    if (firstCluster == 0 || !IsDataCluster(g, firstCluster)) {
        dir->DirectoryBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(g.rootEntries) * kSlotSize]();
        dir->firstCluster = 0;
        dir->inSubdirectory = false;
        if (dir->DirectoryBuffer == nullptr) return;
        dir->entryCount = g.rootEntries;
        for (int i = 0; i < g.rootUnits; ++i)
            ReadSector(&vol->image, static_cast<uint32_t>(g.rootFirstUnit + i), dir->DirectoryBuffer + kUnitSize * i);
        return;
    }
    int clusters = ChainLength(vol, firstCluster);
    dir->DirectoryBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(clusters) * g.clusterBytes]();
    dir->firstCluster = firstCluster;
    dir->inSubdirectory = true;
    if (dir->DirectoryBuffer == nullptr) return;
    dir->entryCount = clusters * SlotsPerCluster(g);
    // Clusters that cannot be read stay zero, an end marker in their first slot.
    ChainWalk walk;
    int i = 0;
    for (int c = ChainStart(vol, &walk, firstCluster); c != 0 && i < clusters; c = ChainNext(vol, &walk), ++i)
        ReadCluster(vol, c, dir->DirectoryBuffer + static_cast<size_t>(i) * g.clusterBytes);
}

/* Write the current directory to the image. 0 ok, 1 when any write failed. */
// The slots of one piece of the buffer (a root sector or a cluster), with
// the pending free marks in place when holdBack. 0 ok, 1 failed.
static int WriteDirectoryPieces(VolumeFolder* dir, bool holdBack)
{
    Volume* vol = dir->volume;
    if (dir->DirectoryBuffer == nullptr) return 0;
    const VolumeGeometry& g = vol->geometry;
    int failed = 0;
    uint8_t piece[kMaxClusterBytes];
    if (!dir->inSubdirectory) {
        for (int i = 0; i < g.rootUnits; ++i) {
            std::memcpy(piece, dir->DirectoryBuffer + kUnitSize * i, kUnitSize);
            if (holdBack) ApplyPendingFreeMarks(dir, i * kSlotsPerSector, kSlotsPerSector, piece);
            failed |= WriteSector(&vol->image, static_cast<uint32_t>(g.rootFirstUnit + i), piece);
        }
        return failed;
    }
    int slotsPerCluster = SlotsPerCluster(g);
    int pieces = dir->entryCount / slotsPerCluster;
    ChainWalk walk;
    int i = 0;
    for (int c = ChainStart(vol, &walk, dir->firstCluster); c != 0 && i < pieces; c = ChainNext(vol, &walk), ++i) {
        std::memcpy(piece, dir->DirectoryBuffer + static_cast<size_t>(i) * g.clusterBytes, static_cast<size_t>(g.clusterBytes));
        if (holdBack) ApplyPendingFreeMarks(dir, i * slotsPerCluster, slotsPerCluster, piece);
        failed |= WriteCluster(vol, c, piece);
    }
    return failed;
}

VolumeResult WriteDirectoryBack(VolumeFolder* dir)
{
    return WriteDirectoryPieces(dir, false) == 0 ? kVolumeOk : kVolumeWriteFailed;
}

VolumeResult WriteDirectoryHoldingBack(VolumeFolder* dir)
{
    return WriteDirectoryPieces(dir, true) == 0 ? kVolumeOk : kVolumeWriteFailed;
}

int SlotSector(VolumeFolder* dir, int slot, uint32_t* sector)
{
    Volume* vol = dir->volume;
    if (!SlotInBuffer(dir, slot)) return 1;
    const VolumeGeometry& g = vol->geometry;
    int piece = slot / kSlotsPerSector;
    if (!dir->inSubdirectory) {
        *sector = static_cast<uint32_t>(g.rootFirstUnit + piece);
        return 0;
    }
    ChainWalk walk;
    int c = ChainStart(vol, &walk, dir->firstCluster);
    for (int i = 0; c != 0 && i < slot / SlotsPerCluster(g); ++i) c = ChainNext(vol, &walk);
    if (c == 0) return 1;
    *sector = ClusterFirstUnit(g, c) + static_cast<uint32_t>(piece % g.unitsPerCluster);
    return 0;
}

VolumeResult WriteSlotSector(VolumeFolder* dir, int slot, uint8_t firstByte)
{
    Volume* vol = dir->volume;
    uint32_t sector;
    if (SlotSector(dir, slot, &sector) != 0) return kVolumeWriteFailed;
    // An absent sector reads as zeros, which no torn write can make a live entry of.
    if (vol->image.SectorMap[sector] < 0) return kVolumeOk;
    uint8_t bytes[512];
    int firstInSector = slot - slot % kSlotsPerSector;
    std::memcpy(bytes, dir->DirectoryBuffer + static_cast<size_t>(firstInSector) * kSlotSize, 512);
    ApplyPendingFreeMarks(dir, firstInSector, kSlotsPerSector, bytes);
    bytes[(slot % kSlotsPerSector) * kSlotSize] = firstByte;
    return WriteSector(&vol->image, sector, bytes) == 0 ? kVolumeOk : kVolumeWriteFailed;
}

bool SlotSwitchCanTear(VolumeFolder* dir, int slot)
{
    Volume* vol = dir->volume;
    uint32_t sector;
    if (SlotSector(dir, slot, &sector) != 0) return false;
    long data = SectorDataOffset(&vol->image, sector);
    if (data < 0) return false;
    long sizeField = data + (slot % kSlotsPerSector) * kSlotSize + kSlotSize32;
    return sizeField % kHostSectorSize == 0;
}

/* True when cluster lies on the current subdirectory's chain. */
static bool ClusterOfCurrentDirectory(VolumeFolder* dir, int cluster)
{
    Volume* vol = dir->volume;
    if (!dir->inSubdirectory) return false;
    ChainWalk walk;
    for (int c = ChainStart(vol, &walk, dir->firstCluster); c != 0; c = ChainNext(vol, &walk))
        if (c == cluster) return true;
    return false;
}

/* Lowest free cluster for new data, 0 when none. A damaged table can mark the
   current directory's own clusters free; filling one would mix new data with
   the directory, whose buffer is written back over it. */
int FindClusterForNewData(VolumeFolder* dir, int from)
{
    Volume* vol = dir->volume;
    for (int c = FindFreeClusterFrom(vol, from); c != 0; c = FindFreeClusterFrom(vol, c + 1))
        if (!ClusterOfCurrentDirectory(dir, c)) return c;
    return 0;
}

/* Append one empty cluster to the current subdirectory. 0 ok, 1 nothing changed. */
VolumeResult ExtendDirectory(VolumeFolder* dir, int firstCluster)
{
    Volume* vol = dir->volume;
    if (dir->DirectoryBuffer == nullptr || !dir->inSubdirectory) return kVolumeNoSlot;
    int added = FindClusterForNewData(dir);
    if (added == 0) return kVolumeNoSpace;
    ChainWalk walk;
    int last = ChainStart(vol, &walk, firstCluster);
    if (last == 0) return kVolumeNoSpace;
    for (int c = ChainNext(vol, &walk); c != 0; c = ChainNext(vol, &walk)) last = c;
    // The buffer, not the chain, says how many slots the directory has now.
    size_t present = static_cast<size_t>(dir->entryCount) * kSlotSize;
    uint8_t* grown = new (std::nothrow) uint8_t[present + static_cast<size_t>(vol->geometry.clusterBytes)]();
    if (grown == nullptr) return kVolumeNoSpace;
    std::memcpy(grown, dir->DirectoryBuffer, present);
    delete[] dir->DirectoryBuffer;
    dir->DirectoryBuffer = grown;
    dir->entryCount += SlotsPerCluster(vol->geometry);
    FatSet(vol, last, static_cast<uint16_t>(added));
    FatSet(vol, added, EndOfChain);
    return kVolumeOk;
}

/* Files, directories, free and total bytes of the current directory and volume. */
DirectoryCountValues DirectoryCounts(const VolumeFolder* dir)
{
    Volume* vol = dir->volume;
    DirectoryCountValues counts = {0, 0, 0, 0};
    if (dir->DirectoryBuffer == nullptr || vol->table == nullptr) return counts;
    // The window program's design counts the table's two reserved entries in
    // the total, as clusters (715 KB on a 720 KB diskette).
    counts.freeBytes = CountFreeClusters(vol) * vol->geometry.clusterBytes;
    counts.totalBytes = (vol->geometry.lastCluster + 1) * vol->geometry.clusterBytes;
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted) continue;
        if (e.attribute & kAttrDirectory)
            ++counts.directories;
        else if (!(e.attribute & kAttrVolumeLabel))
            ++counts.files;
    }
    return counts;
}

bool IsDotEntry(const DirEntry& e)
{
    return e.name[0] == '.' && e.name[1] == ' ';
}

bool IsDotDotEntry(const DirEntry& e)
{
    return e.name[0] == '.' && e.name[1] == '.' && e.name[2] == ' ';
}

static bool IsLive(uint8_t first, uint8_t attribute)
{
    return first != kSlotEnd && first != kSlotDeleted && attribute != kAttrLongName;
}

bool IsLiveEntry(const DirEntry& e)
{
    return IsLive(e.name[0], e.attribute);
}

bool IsLiveSlot(const uint8_t* slot)
{
    return IsLive(slot[kSlotName], slot[kSlotAttribute]);
}

bool IsVolumeLabelAttribute(uint8_t attribute)
{
    return (attribute & (kAttrVolumeLabel | kAttrDirectory)) == kAttrVolumeLabel;
}

bool IsVolumeLabelEntry(const DirEntry& e)
{
    return IsVolumeLabelAttribute(e.attribute);
}

bool IsUserEntry(const DirEntry& e)
{
    return IsLiveEntry(e) && !IsDotEntry(e) && !IsDotDotEntry(e) && !IsVolumeLabelEntry(e);
}

bool IsUserFile(const DirEntry& e)
{
    return IsUserEntry(e) && !(e.attribute & kAttrDirectory);
}

/* Enter the directory named in slot i. */
VolumeResult EnterDirectory(VolumeFolder* dir, int slot)
{
    if (dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if (!SlotInBuffer(dir, slot)) return kVolumeNotFound;
    DirEntry e = ReadDirEntry(dir, slot);
    if (!(e.attribute & kAttrDirectory) || IsDotEntry(e)) return kVolumeNotAFolder;
    // A directory whose first cluster lies outside the data area has no
    // contents to show, and entering it would leave no way back.
    if (e.firstCluster != 0 && !IsDataCluster(dir->volume->geometry, e.firstCluster)) return kVolumeImageBad;
    LoadDirectory(dir, e.firstCluster);
    return dir->DirectoryBuffer != nullptr ? kVolumeOk : kVolumeNoMemory;
}

/* Enter the parent through the first ".." entry; kVolumeNotFound at the root. */
VolumeResult GoUp(VolumeFolder* dir)
{
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd) break;
        if (!IsLiveEntry(e) || !(e.attribute & kAttrDirectory) || !IsDotDotEntry(e)) continue;
        // A ".." naming no data cluster cannot be followed; the root is the
        // one parent always there, and refusing would leave the user stuck.
        if (e.firstCluster != 0 && !IsDataCluster(dir->volume->geometry, e.firstCluster)) {
            LoadDirectory(dir, 0);
            return dir->DirectoryBuffer != nullptr ? kVolumeOk : kVolumeNoMemory;
        }
        return EnterDirectory(dir, i);
    }
    return kVolumeNotFound;
}
