// Directory slots, the current directory, growth, counts and navigation.
#include "volume/directory.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/image_file.h"
#include "image/byte_order.h"
#include "volume/fat.h"

DirectoryState CurrentDirectory = {nullptr, 0, 0, false};

static bool SlotInBuffer(int slot)
{
    return CurrentDirectory.DirectoryBuffer != nullptr && slot >= 0 && slot < CurrentDirectory.entryCount;
}

/* Decode slot i; a slot outside the buffer reads as an all-zero end marker. */
DirEntry ReadDirEntry(int slot)
{
    DirEntry e;
    std::memset(&e, 0, sizeof e);
    if (!SlotInBuffer(slot)) return e;
    const uint8_t* p = CurrentDirectory.DirectoryBuffer + slot * kSlotSize;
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
void WriteDirEntry(const DirEntry& e, int slot)
{
    if (!SlotInBuffer(slot)) return;
    uint8_t* p = CurrentDirectory.DirectoryBuffer + slot * kSlotSize;
    std::memcpy(p + kSlotName, e.name, 8);
    std::memcpy(p + kSlotExtension, e.extension, 3);
    p[kSlotAttribute] = e.attribute;
    Store16(p + kSlotTime, e.time);
    Store16(p + kSlotDate, e.date);
    Store16(p + kSlotCluster, e.firstCluster);
    Store32(p + kSlotSize32, e.size);
}

void WriteCaseFlags(int slot, uint8_t caseFlags)
{
    if (!SlotInBuffer(slot)) return;
    const uint8_t kFlags = kCaseLowerBase | kCaseLowerExtension;
    uint8_t* p = CurrentDirectory.DirectoryBuffer + slot * kSlotSize + kSlotCaseFlags;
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
// Slots of the current directory whose entries must not reach the image live yet.
struct PendingFreeMark {
    int slot;
    uint8_t mark;
};
static std::vector<PendingFreeMark> PendingFreeMarks;

void AddPendingFreeMark(int slot, uint8_t freeMark)
{
    PendingFreeMarks.push_back({slot, freeMark});
}

void ClearPendingFreeMarks()
{
    PendingFreeMarks.clear();
}

bool HasPendingFreeMarks()
{
    return !PendingFreeMarks.empty();
}

void ApplyPendingFreeMarks(int firstSlot, int slotCount, uint8_t* bytes)
{
    for (const PendingFreeMark& p : PendingFreeMarks)
        if (p.slot >= firstSlot && p.slot < firstSlot + slotCount)
            bytes[static_cast<size_t>(p.slot - firstSlot) * kSlotSize] = p.mark;
}

void ReleaseDirectory()
{
    // Changes whose flush was deferred belong to this directory: it comes first.
    FlushDeferred();
    delete[] CurrentDirectory.DirectoryBuffer;
    CurrentDirectory.DirectoryBuffer = nullptr;
    CurrentDirectory.entryCount = 0;
}

/* Make the directory at firstCluster (0 = root) current, reading all of it. */
void LoadDirectory(int firstCluster)
{
    ReleaseDirectory();
    if (firstCluster == 0 || !IsDataCluster(firstCluster)) {
        CurrentDirectory.DirectoryBuffer = new (std::nothrow) uint8_t[kRootEntryCount * kSlotSize]();
        CurrentDirectory.firstCluster = 0;
        CurrentDirectory.inSubdirectory = false;
        if (CurrentDirectory.DirectoryBuffer == nullptr) return;
        CurrentDirectory.entryCount = kRootEntryCount;
        for (int i = 0; i < kRootSectors; ++i)
            ReadSector(static_cast<uint32_t>(kRootFirstSector + i), CurrentDirectory.DirectoryBuffer + 512 * i);
        return;
    }
    int clusters = ChainLength(firstCluster);
    CurrentDirectory.DirectoryBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(clusters) * kClusterSize]();
    CurrentDirectory.firstCluster = firstCluster;
    CurrentDirectory.inSubdirectory = true;
    if (CurrentDirectory.DirectoryBuffer == nullptr) return;
    CurrentDirectory.entryCount = clusters * kSlotsPerCluster;
    // Clusters that cannot be read stay zero, an end marker in their first slot.
    ChainWalk walk;
    int i = 0;
    for (int c = ChainStart(&walk, firstCluster); c != 0 && i < clusters; c = ChainNext(&walk), ++i)
        ReadCluster(c, CurrentDirectory.DirectoryBuffer + static_cast<size_t>(i) * kClusterSize);
}

/* Write the current directory to the image. 0 ok, 1 when any write failed. */
// The slots of one piece of the buffer (a root sector or a cluster), with
// the pending free marks in place when holdBack. 0 ok, 1 failed.
static int WriteDirectoryPieces(bool holdBack)
{
    if (CurrentDirectory.DirectoryBuffer == nullptr) return 0;
    int failed = 0;
    uint8_t piece[kClusterSize];
    if (!CurrentDirectory.inSubdirectory) {
        for (int i = 0; i < kRootSectors; ++i) {
            std::memcpy(piece, CurrentDirectory.DirectoryBuffer + 512 * i, 512);
            if (holdBack) ApplyPendingFreeMarks(i * (512 / kSlotSize), 512 / kSlotSize, piece);
            failed |= WriteSector(static_cast<uint32_t>(kRootFirstSector + i), piece);
        }
        return failed;
    }
    int pieces = CurrentDirectory.entryCount / kSlotsPerCluster;
    ChainWalk walk;
    int i = 0;
    for (int c = ChainStart(&walk, CurrentDirectory.firstCluster); c != 0 && i < pieces; c = ChainNext(&walk), ++i) {
        std::memcpy(piece, CurrentDirectory.DirectoryBuffer + static_cast<size_t>(i) * kClusterSize, kClusterSize);
        if (holdBack) ApplyPendingFreeMarks(i * kSlotsPerCluster, kSlotsPerCluster, piece);
        failed |= WriteCluster(c, piece);
    }
    return failed;
}

int WriteDirectoryBack()
{
    return WriteDirectoryPieces(false);
}

int WriteDirectoryHoldingBack()
{
    return WriteDirectoryPieces(true);
}

int SlotSector(int slot, uint32_t* sector)
{
    if (!SlotInBuffer(slot)) return 1;
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    int piece = slot / kSlotsPerSector;
    if (!CurrentDirectory.inSubdirectory) {
        *sector = static_cast<uint32_t>(kRootFirstSector + piece);
        return 0;
    }
    ChainWalk walk;
    int c = ChainStart(&walk, CurrentDirectory.firstCluster);
    for (int i = 0; c != 0 && i < slot / kSlotsPerCluster; ++i) c = ChainNext(&walk);
    if (c == 0) return 1;
    *sector = static_cast<uint32_t>(kFirstDataSector + 2 * (c - kFirstDataCluster) + piece % 2);
    return 0;
}

int WriteSlotSector(int slot, uint8_t firstByte)
{
    uint32_t sector;
    if (SlotSector(slot, &sector) != 0) return 1;
    // An absent sector reads as zeros, which no torn write can make a live entry of.
    if (Image.SectorMap[sector] < 0) return 0;
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    uint8_t bytes[512];
    int firstInSector = slot - slot % kSlotsPerSector;
    std::memcpy(bytes, CurrentDirectory.DirectoryBuffer + static_cast<size_t>(firstInSector) * kSlotSize, 512);
    ApplyPendingFreeMarks(firstInSector, kSlotsPerSector, bytes);
    bytes[(slot % kSlotsPerSector) * kSlotSize] = firstByte;
    return WriteSector(sector, bytes);
}

bool SlotSwitchCanTear(int slot)
{
    uint32_t sector;
    if (SlotSector(slot, &sector) != 0) return false;
    long data = SectorDataOffset(sector);
    if (data < 0) return false;
    long sizeField = data + (slot % (512 / kSlotSize)) * kSlotSize + kSlotSize32;
    return sizeField % kHostSectorSize == 0;
}

/* True when cluster lies on the current subdirectory's chain. */
static bool ClusterOfCurrentDirectory(int cluster)
{
    if (!CurrentDirectory.inSubdirectory) return false;
    ChainWalk walk;
    for (int c = ChainStart(&walk, CurrentDirectory.firstCluster); c != 0; c = ChainNext(&walk))
        if (c == cluster) return true;
    return false;
}

/* Lowest free cluster for new data, 0 when none. A damaged table can mark the
   current directory's own clusters free; filling one would mix new data with
   the directory, whose buffer is written back over it. */
int FindClusterForNewData()
{
    for (int c = FindFreeCluster(); c != 0; c = FindFreeClusterFrom(c + 1))
        if (!ClusterOfCurrentDirectory(c)) return c;
    return 0;
}

/* Append one empty cluster to the current subdirectory. 0 ok, 1 nothing changed. */
int ExtendDirectory(int firstCluster)
{
    if (CurrentDirectory.DirectoryBuffer == nullptr || !CurrentDirectory.inSubdirectory) return 1;
    int added = FindClusterForNewData();
    if (added == 0) return 1;
    ChainWalk walk;
    int last = ChainStart(&walk, firstCluster);
    if (last == 0) return 1;
    for (int c = ChainNext(&walk); c != 0; c = ChainNext(&walk)) last = c;
    // The buffer, not the chain, says how many slots the directory has now.
    size_t present = static_cast<size_t>(CurrentDirectory.entryCount) * kSlotSize;
    uint8_t* grown = new (std::nothrow) uint8_t[present + kClusterSize]();
    if (grown == nullptr) return 1;
    std::memcpy(grown, CurrentDirectory.DirectoryBuffer, present);
    delete[] CurrentDirectory.DirectoryBuffer;
    CurrentDirectory.DirectoryBuffer = grown;
    CurrentDirectory.entryCount += kSlotsPerCluster;
    FatSet(last, static_cast<uint16_t>(added));
    FatSet(added, EndOfChain);
    return 0;
}

/* Files, directories, free and total bytes of the current directory and volume. */
DirectoryCountValues DirectoryCounts()
{
    DirectoryCountValues counts = {0, 0, 0, 0};
    if (CurrentDirectory.DirectoryBuffer == nullptr || AllocationTable == nullptr) return counts;
    counts.freeBytes = CountFreeClusters() * kClusterSize;
    counts.totalBytes = kFatEntryCount * kClusterSize;
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry e = ReadDirEntry(i);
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

/* Enter the directory named in slot i. 1 entered, 0 not a directory (or "."). */
int EnterDirectory(int slot)
{
    if (CurrentDirectory.DirectoryBuffer == nullptr || !SlotInBuffer(slot)) return 0;
    DirEntry e = ReadDirEntry(slot);
    if (!(e.attribute & kAttrDirectory) || IsDotEntry(e)) return 0;
    // A directory whose first cluster lies outside the data area has no
    // contents to show, and entering it would leave no way back.
    if (e.firstCluster != 0 && !IsDataCluster(e.firstCluster)) return 0;
    LoadDirectory(e.firstCluster);
    return 1;
}

/* Enter the parent through the first ".." entry. 1 done, 0 none (the root). */
int GoUp()
{
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry e = ReadDirEntry(i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted || e.attribute == kAttrLongName) continue;
        if (!(e.attribute & kAttrDirectory) || !IsDotDotEntry(e)) continue;
        // A ".." naming no data cluster cannot be followed; the root is the
        // one parent always there, and refusing would leave the user stuck.
        if (e.firstCluster != 0 && !IsDataCluster(e.firstCluster)) {
            LoadDirectory(0);
            return 1;
        }
        return EnterDirectory(i);
    }
    return 0;
}
