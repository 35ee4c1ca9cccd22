// The allocation table of a FAT12 volume of any geometry (volume/geometry.h):
// 12-bit entries, free clusters and bounded walks along chains.
#pragma once

#include <cstdint>
#include <string>

#include "volume/geometry.h"


// The 720 KB diskette's values, for the layers that do not yet take the
// geometry of their volume.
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
constexpr int kDataClusterCount = kLastDataCluster - kFirstDataCluster + 1;  // 713
constexpr int kMaxChainLength = kDataClusterCount;
constexpr uint64_t kLargestFileSize = static_cast<uint64_t>(kClusterSize) * kDataClusterCount;
// The most a directory entry's size field holds: no file is larger on any FAT volume.
constexpr uint64_t kLargestFatSize = 0xFFFFFFFFu;
constexpr uint16_t EndOfChain = 0xFFF;
constexpr uint16_t ChainEndThreshold = 0xFF7;

struct Volume;

// What a boot sector says against the layout: the first parameter-block
// field that differs, with the value found and the value wanted; or that
// there is no boot sector to read (found and wanted unused).
enum BootLayoutField {
    kBootLayoutFieldNone = 0,         // every field describes this layout
    kBootLayoutBytesPerSector = 1,
    kBootLayoutSectorsPerCluster = 2,
    kBootLayoutReservedSectors = 3,
    kBootLayoutTableCount = 4,
    kBootLayoutRootEntries = 5,
    kBootLayoutMediaByte = 6,
    kBootLayoutSectorsPerTable = 7,
    kBootLayoutTotalSectors = 8,      // the 16-bit count, or the 32-bit one when that is 0
    kBootLayoutUnreadable = 9,        // sector 0 cannot be read
    kBootLayoutNoBootSector = 10,     // sector 0 absent from the image, or all zeros
};
struct BootLayoutFinding {
    BootLayoutField field = kBootLayoutFieldNone;
    uint32_t found = 0;
    uint32_t wanted = 0;
};

// field kBootLayoutFieldNone when the boot sector's parameter block describes
// this layout (512-byte sectors, 2 a cluster, 1 reserved, 2 tables of 3
// sectors, 112 root entries, media F9, 1440 sectors, as mkfs.fat, mformat and
// zobrel-cli new write them), else the first field that does not (root
// entries, found 224, wanted 112). The one rule of what a boot sector must say.
BootLayoutFinding BootLayoutMismatch(const uint8_t* bootSector);

// Clusters, units and table entries of a volume of geometry g.
inline bool IsDataCluster(const VolumeGeometry& g, int cluster)
{
    return cluster >= 2 && cluster <= g.lastCluster;
}
// The first of a data cluster's units.
inline uint32_t ClusterFirstUnit(const VolumeGeometry& g, int cluster)
{
    return static_cast<uint32_t>(g.firstDataUnit + g.unitsPerCluster * (cluster - 2));
}
// The data cluster a unit lies in; -1 for the units before the data area.
inline int UnitCluster(const VolumeGeometry& g, int unit)
{
    return unit >= g.firstDataUnit ? 2 + (unit - g.firstDataUnit) / g.unitsPerCluster : -1;
}
// Entries 0 .. g.lastCluster of a table of g (which holds g.fatBytes);
// others read as EndOfChain and are never written.
uint16_t FatGetIn(const uint8_t* table, const VolumeGeometry& g, int cluster);
void FatSetIn(uint8_t* table, const VolumeGeometry& g, int cluster, uint16_t value);

// The 720 KB diskette's clusters and units, for the layers that do not yet
// take the geometry of their volume.
inline bool IsDataCluster(int cluster)
{
    return cluster >= kFirstDataCluster && cluster <= kLastDataCluster;
}
inline uint32_t ClusterFirstSector(int cluster)
{
    return static_cast<uint32_t>(kFirstDataSector + 2 * (cluster - kFirstDataCluster));
}
inline int SectorCluster(int sector)
{
    return sector >= kFirstDataSector ? kFirstDataCluster + (sector - kFirstDataSector) / 2 : -1;
}
uint16_t FatGetFrom(const uint8_t* table, int cluster);  // entries 0..714 of a 720 KB table
void FatSetIn(uint8_t* table, int cluster, uint16_t value);
int64_t ClustersForSize(uint64_t size);

// Table entries of the volume's table, in memory only. Entries outside
// 0..lastCluster read as EndOfChain and are never written.
uint16_t FatGet(Volume* vol, int cluster);
void FatSet(Volume* vol, int cluster, uint16_t value);
// Allocation: a free cluster is one the table holds free and the volume does
// not hold back (ClusterHeld; none unless both table copies were read).
int FindFreeCluster(Volume* vol);        // lowest free data cluster, 0 when none
int FindFreeClusterFrom(Volume* vol, int first);  // lowest free data cluster from first on, 0 when none
int CountFreeClusters(Volume* vol);
// The clusters a file of size bytes takes: none when it is empty, a part
// of a cluster a whole one.
int64_t ClustersForSize(const VolumeGeometry& g, uint64_t size);
// The bytes clusters hold (none for none or fewer).
uint64_t ClusterBytes(const VolumeGeometry& g, int64_t clusters);
// The most a file can hold: every data cluster of the volume.
uint64_t LargestFileSize(const VolumeGeometry& g);
// The bytes a folder takes on the disk: its chain's clusters, or the root's slots.
uint64_t FolderBytes(Volume* vol, int firstCluster);
bool ClusterHeld(const Volume* vol, int cluster);
int ChainLength(Volume* vol, int first);   // 0 when first is not a data cluster
void FreeChain(Volume* vol, int first);

// A bounded walk along one chain. It ends (next cluster 0) on an end mark,
// on a link outside the data clusters and on a cluster it has already
// visited, so it never takes more steps than the volume has clusters and
// never leaves the table.
struct ChainWalk {
    int current;                             // 0 once the walk has ended
    int steps;                               // clusters visited so far
    uint8_t visited[(kMaxFatEntries + 7) / 8];
};
int ChainStart(Volume* vol, ChainWalk* walk, int first);  // first cluster, or 0 if none
int ChainNext(Volume* vol, ChainWalk* walk);              // next cluster, or 0 at the end
