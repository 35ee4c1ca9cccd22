// The fixed 720 KB FAT12 layout, the in-memory allocation table, cluster
// input and output, and the life of the open volume.
#pragma once

#include <cstdint>

// The layout is fixed; the boot sector is never read.
struct VolumeGeometry {
    int bytesPerSector;       // 512
    int totalSectors;         // 1440
    int sectorsPerCluster;    // 2
    int firstFatSector;       // 1 (first copy 1-3, second copy 4-6)
    int fatSectors;           // 3
    int rootFirstSector;      // 7 (root directory 7-13)
    int rootEntries;          // 112
    int firstDataSector;      // 14
    int fatEntries;           // 715: entries 0 and 1 reserved, clusters 2-714
};

constexpr int kClusterSize = 1024;
constexpr int kFatBytes = 1536;            // three sectors
constexpr int kFatFirstSector = 1;
constexpr int kFatSecondCopySector = 4;
constexpr int kFatSectors = 3;
constexpr int kRootFirstSector = 7;
constexpr int kRootSectors = 7;
constexpr int kRootEntryCount = 112;
constexpr int kFirstDataSector = 14;
constexpr int kFatEntryCount = 715;
constexpr int kFirstDataCluster = 2;
constexpr int kLastDataCluster = 714;
constexpr int kMaxChainLength = kLastDataCluster - kFirstDataCluster + 1;  // 713
constexpr uint16_t EndOfChain = 0xFFF;
constexpr uint16_t ChainEndThreshold = 0xFF7;

extern VolumeGeometry Geometry;
extern uint8_t* AllocationTable;   // kFatBytes, null while no volume is open

inline bool IsDataCluster(int cluster)
{
    return cluster >= kFirstDataCluster && cluster <= kLastDataCluster;
}

// Table entries, in memory only. Entries outside 0..714 read as EndOfChain
// and are never written.
uint16_t FatGet(int cluster);
uint16_t FatGetFrom(const uint8_t* table, int cluster);  // the same, in a copy of the table
void FatSet(int cluster, uint16_t value);
int FindFreeCluster();        // lowest free data cluster, 0 when none
int FindFreeClusterFrom(int first);  // lowest free data cluster from first on, 0 when none
int CountFreeClusters();
int ChainLength(int first);   // 0 when first is not a data cluster
void FreeChain(int first);

// A bounded walk along one chain. It ends (next cluster 0) on an end mark,
// on a link outside 2..714 and on a cluster it has already visited, so it
// never takes more than 713 steps and never leaves the table.
struct ChainWalk {
    int current;                             // 0 once the walk has ended
    int steps;                               // clusters visited so far
    uint8_t visited[(kFatEntryCount + 7) / 8];
};
int ChainStart(ChainWalk* walk, int first);  // first cluster, or 0 if none
int ChainNext(ChainWalk* walk);              // next cluster, or 0 at the end

// Data clusters 2..714 through the image store. 0 ok, 1 failed.
int ReadCluster(int cluster, uint8_t* destination);
int WriteCluster(int cluster, const uint8_t* source);

// Open: 0 ok, 2 failed. Flush: 0 ok, 1 when any sector write failed.
int OpenImage(const char* path);
int OpenImageReadOnly(const char* path);  // every write to the image then fails
void CloseImage();
int FlushVolume();
int WriteTableCopies();   // both table copies only: 0 ok, 1 when any write failed
// A run of operations on one directory (the files of a folder tree) may
// leave their final flush to the end: each writes its directory sectors with
// its new entries still marked free, so that nothing comes alive before the
// table holds it; FlushDeferred then writes the table and, after it, the
// directory. Changing the current directory flushes first.
void DeferFlushes(bool on);
bool FlushesAreDeferred();
// The operation's last flush, now or, while flushes are deferred, later. 0 ok.
int FlushVolumeUnlessDeferred();
// Ends deferring and writes the flush that is due, if any. 0 ok, 1 failed.
int FlushDeferred();
bool VolumeIsOpen();
