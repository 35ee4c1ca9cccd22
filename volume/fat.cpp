// FAT12 allocation table, cluster chains, cluster I/O and the volume's open, flush and close.
#include "volume/fat.h"

#include "image/diagnostics.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "image/image_file.h"
#include "volume/directory.h"

VolumeGeometry Geometry = {};
uint8_t* AllocationTable = nullptr;

static bool IsTableEntry(int cluster)
{
    return cluster >= 0 && cluster < kFatEntryCount;
}

/* The 12-bit value of one table entry; entries outside the table read as EndOfChain. */
uint16_t FatGet(int cluster)
{
    return FatGetFrom(AllocationTable, cluster);
}

uint16_t FatGetFrom(const uint8_t* table, int cluster)
{
    if (table == nullptr || !IsTableEntry(cluster)) return EndOfChain;
    // Two entries share three bytes, low bits first.
    int offset = cluster * 3 / 2;
    if ((cluster & 1) == 0) return static_cast<uint16_t>(table[offset] | ((table[offset + 1] & 0x0F) << 8));
    return static_cast<uint16_t>((table[offset] >> 4) | (table[offset + 1] << 4));
}

/* Store the low 12 bits of value in one entry, keeping the neighbour's half byte. */
void FatSet(int cluster, uint16_t value)
{
    if (AllocationTable == nullptr || !IsTableEntry(cluster)) return;
    value &= 0x0FFF;
    int offset = cluster * 3 / 2;
    if ((cluster & 1) == 0) {
        AllocationTable[offset] = static_cast<uint8_t>(value);
        AllocationTable[offset + 1] = static_cast<uint8_t>((AllocationTable[offset + 1] & 0xF0) | (value >> 8));
    } else {
        AllocationTable[offset] = static_cast<uint8_t>((AllocationTable[offset] & 0x0F) | ((value & 0x0F) << 4));
        AllocationTable[offset + 1] = static_cast<uint8_t>(value >> 4);
    }
}

/* Lowest free data cluster (first fit), 0 when the volume is full. */
int FindFreeCluster()
{
    return FindFreeClusterFrom(kFirstDataCluster);
}

/* Lowest free data cluster not below first, 0 when there is none. */
int FindFreeClusterFrom(int first)
{
    if (AllocationTable == nullptr) return 0;
    if (first < kFirstDataCluster) first = kFirstDataCluster;
    // A transfer asks once for every cluster it fills; going through FatGet
    // entry by entry made this scan most of the work of copying a large file
    // in. Entries c (even) and c + 1 share three bytes: read both at once.
    for (int c = first & ~1; c <= kLastDataCluster; c += 2) {
        const uint8_t* p = AllocationTable + c * 3 / 2;
        uint32_t pair = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        if ((pair & 0xFFF) == 0 && c >= first) return c;
        if ((pair >> 12) == 0 && c + 1 <= kLastDataCluster) return c + 1;
    }
    return 0;
}

/* Number of free data clusters. */
int CountFreeClusters()
{
    if (AllocationTable == nullptr) return 0;
    int count = 0;
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c)
        if (FatGet(c) == 0) ++count;
    return count;
}

/* Begin a walk; returns the first cluster, or 0 when first owns no chain. */
int ChainStart(ChainWalk* walk, int first)
{
    std::memset(walk, 0, sizeof *walk);
    if (AllocationTable == nullptr || !IsDataCluster(first)) return 0;
    walk->current = first;
    walk->steps = 1;
    walk->visited[first / 8] |= static_cast<uint8_t>(1u << (first % 8));
    return first;
}

/* Step to the next cluster; 0 on an end mark, a link outside 2..714 or a loop. */
int ChainNext(ChainWalk* walk)
{
    if (walk->current == 0) return 0;
    int next = FatGet(walk->current);
    bool seen = IsDataCluster(next) && (walk->visited[next / 8] & (1u << (next % 8))) != 0;
    if (!IsDataCluster(next) || seen || walk->steps >= kMaxChainLength) {
        walk->current = 0;
        return 0;
    }
    walk->visited[next / 8] |= static_cast<uint8_t>(1u << (next % 8));
    walk->current = next;
    ++walk->steps;
    return next;
}

/* Clusters in the chain from first, first included; 0 when first is no data cluster. */
int ChainLength(int first)
{
    ChainWalk walk;
    if (ChainStart(&walk, first) == 0) return 0;
    while (ChainNext(&walk) != 0) {
    }
    return walk.steps;
}

/* Set every entry of the chain from first to 0. */
void FreeChain(int first)
{
    ChainWalk walk;
    int c = ChainStart(&walk, first);
    while (c != 0) {
        int next = ChainNext(&walk);  // read the link before the entry is cleared
        FatSet(c, 0);
        c = next;
    }
}

// The table as the image last took it whole (read at open, or written by
// WriteTableCopies); unknown after a write of it failed.
static uint8_t TableOnImage[kFatBytes];
static bool TableOnImageKnown = false;

static uint32_t ClusterSector(int cluster, int i)
{
    return static_cast<uint32_t>(kFirstDataSector + 2 * (cluster - kFirstDataCluster) + i);
}

/* Read both sectors of a data cluster. 0 ok, 1 absent, short or out of range. */
int ReadCluster(int cluster, uint8_t* destination)
{
    // Clusters 0 and 1 would map onto the root directory: they hold no data.
    if (!IsDataCluster(cluster)) return 1;
    for (int i = 0; i < 2; ++i)
        if (ReadSector(ClusterSector(cluster, i), destination + 512 * i) != 0) return 1;
    return 0;
}

/* Write both sectors of a data cluster, appending absent ones. 0 ok, 1 failed. */
int WriteCluster(int cluster, const uint8_t* source)
{
    if (!IsDataCluster(cluster)) return 1;
    for (int i = 0; i < 2; ++i)
        if (WriteSector(ClusterSector(cluster, i), source + 512 * i) != 0) return 1;
    return 0;
}

bool VolumeIsOpen()
{
    return AllocationTable != nullptr && Image.handle != nullptr;
}

static int OpenVolume(const char* path, bool readOnly);

/* Open an image: sector map, allocation table, root directory. 0 ok, 2 failed. */
int OpenImage(const char* path)
{
    return OpenVolume(path, false);
}

/* The same for reading only: nothing can be written to the image. 0 ok, 2 failed. */
int OpenImageReadOnly(const char* path)
{
    return OpenVolume(path, true);
}

static int OpenVolume(const char* path, bool readOnly)
{
    CloseImage();
    Geometry = VolumeGeometry{512, 1440, 2, kFatFirstSector, kFatSectors, kRootFirstSector,
                              kRootEntryCount, kFirstDataSector, kFatEntryCount};
    CurrentDirectory.firstCluster = 0;
    CurrentDirectory.inSubdirectory = false;
    CurrentDirectory.entryCount = kRootEntryCount;

    if ((readOnly ? OpenImageFileReadOnly(path) : OpenImageFile(path)) != 0) {
        CurrentDirectory.entryCount = 0;
        return 2;
    }
    ReportProgress("Memory allocating.\n");
    AllocationTable = new (std::nothrow) uint8_t[kFatBytes]();
    if (AllocationTable == nullptr) {
        ReportError("No enough memory.\n");
        CloseImageFile();
        CurrentDirectory.entryCount = 0;
        return 2;
    }
    CurrentDirectory.DirectoryBuffer = new (std::nothrow) uint8_t[kRootEntryCount * kSlotSize]();
    if (CurrentDirectory.DirectoryBuffer == nullptr) {
        ReportError("No enough memory.\n");
        delete[] AllocationTable;
        AllocationTable = nullptr;
        CloseImageFile();
        CurrentDirectory.entryCount = 0;
        return 2;
    }
    ReportProgress("Reading disk information.\n");
    // Absent sectors leave their bytes zero: free clusters, end of directory.
    for (int i = 0; i < kFatSectors; ++i)
        ReadSector(static_cast<uint32_t>(kFatFirstSector + i), AllocationTable + 512 * i);
    FatSet(0, 0xFF9);  // media descriptor F9 of this layout
    FatSet(1, 0xFFF);
    std::memcpy(TableOnImage, AllocationTable, kFatBytes);
    TableOnImageKnown = true;
    for (int i = 0; i < kRootSectors; ++i)
        ReadSector(static_cast<uint32_t>(kRootFirstSector + i), CurrentDirectory.DirectoryBuffer + 512 * i);
    return 0;
}

/* Release the volume's buffers and close the file; writes nothing but a deferred flush. */
void CloseImage()
{
    ReleaseDirectory();
    delete[] AllocationTable;
    AllocationTable = nullptr;
    CloseImageFile();
}

// True when the table in memory frees or relinks a cluster that the image's
// table holds allocated. Such a table must not reach the disk before the
// writes that made it safe: the entries that no longer name those clusters,
// a grown folder's new cluster.
static bool TableReleasesClusters()
{
    if (!TableOnImageKnown) return true;
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        uint16_t was = FatGetFrom(TableOnImage, c);
        if (was != 0 && FatGet(c) != was) return true;
    }
    return false;
}

/* Write both copies of the table (sectors 1-3, then 4-6), after a barrier when
   it frees or relinks a cluster. 0 ok, 1 when any write (or the barrier) failed. */
int WriteTableCopies()
{
    if (AllocationTable == nullptr) return 1;
    if (TableReleasesClusters() && ImageBarrier() != 0) return 1;
    int failed = 0;
    for (int i = 0; i < kFatSectors; ++i)
        failed |= WriteSector(static_cast<uint32_t>(kFatFirstSector + i), AllocationTable + 512 * i);
    for (int i = 0; i < kFatSectors; ++i)
        failed |= WriteSector(static_cast<uint32_t>(kFatSecondCopySector + i), AllocationTable + 512 * i);
    TableOnImageKnown = failed == 0;
    if (TableOnImageKnown) std::memcpy(TableOnImage, AllocationTable, kFatBytes);
    return failed;
}

static bool FlushesDeferred = false;
static bool FlushDue = false;

void DeferFlushes(bool on)
{
    FlushesDeferred = on;
}

bool FlushesAreDeferred()
{
    return FlushesDeferred;
}

int FlushVolumeUnlessDeferred()
{
    if (!FlushesDeferred) return FlushVolume();
    FlushDue = true;
    return 0;
}

int FlushDeferred()
{
    FlushesDeferred = false;
    if (!FlushDue || FlushVolume() == 0) return 0;
    // Part of it may have reached the image; the whole of it once more leaves
    // the two table copies equal if the image takes writes again.
    FlushVolume();
    return 1;
}

/* Write both table copies, then the current directory. 0 ok, 1 when any write failed. */
int FlushVolume()
{
    if (AllocationTable == nullptr) return 1;
    int failed = 0;
    // The sectors go out together; a failure still shows in the result.
    int ownBatch = BeginImageBatch();
    // Changes whose flush was deferred: deleted entries leave the image, and
    // new ones reach it still marked free, before the table changes.
    if (FlushDue) failed |= WriteDirectoryHoldingBack();
    FlushDue = false;
    // Every write is attempted even after one has failed.
    failed |= WriteTableCopies();
    // New entries come alive only once their data and the table are on the
    // disk; without that barrier they stay held back.
    if (HasPendingFreeMarks() && ImageBarrier() != 0)
        failed = 1;
    else
        failed |= WriteDirectoryBack();
    // The directory is on the image as memory has it: nothing is held back any more.
    ClearPendingFreeMarks();
    if (ownBatch) failed |= EndImageBatch();
    return failed ? 1 : 0;
}
