// The FAT12 allocation table in memory and its cluster chains.
#include "volume/fat.h"

#include "volume/volume.h"

#include <cstdio>
#include <cstring>

#include "image/byte_order.h"


// Offsets of the boot sector's parameter block (BPB).
constexpr int kLayoutBytesPerSector = 11;
constexpr int kLayoutSectorsPerCluster = 13;
constexpr int kLayoutReservedSectors = 14;
constexpr int kLayoutTableCount = 16;
constexpr int kLayoutRootEntries = 17;
constexpr int kLayoutTotalSectors16 = 19;
constexpr int kLayoutMedia = 21;
constexpr int kLayoutSectorsPerTable = 22;
constexpr int kLayoutTotalSectors32 = 32;

static bool IsTableEntry(int cluster)
{
    return cluster >= 0 && cluster < kFatEntryCount;
}

/* The 12-bit value of one table entry; entries outside the table read as EndOfChain. */
uint16_t FatGet(Volume* vol, int cluster)
{
    return FatGetIn(vol->table, vol->geometry, cluster);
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
void FatSetIn(uint8_t* table, int cluster, uint16_t value)
{
    if (table == nullptr || !IsTableEntry(cluster)) return;
    value &= 0x0FFF;
    int offset = cluster * 3 / 2;
    if ((cluster & 1) == 0) {
        table[offset] = static_cast<uint8_t>(value);
        table[offset + 1] = static_cast<uint8_t>((table[offset + 1] & 0xF0) | (value >> 8));
    } else {
        table[offset] = static_cast<uint8_t>((table[offset] & 0x0F) | ((value & 0x0F) << 4));
        table[offset + 1] = static_cast<uint8_t>(value >> 4);
    }
}

uint16_t FatGetIn(const uint8_t* table, const VolumeGeometry& g, int cluster)
{
    if (table == nullptr || cluster < 0 || cluster > g.lastCluster) return EndOfChain;
    int offset = cluster * 3 / 2;
    if ((cluster & 1) == 0) return static_cast<uint16_t>(table[offset] | ((table[offset + 1] & 0x0F) << 8));
    return static_cast<uint16_t>((table[offset] >> 4) | (table[offset + 1] << 4));
}

void FatSetIn(uint8_t* table, const VolumeGeometry& g, int cluster, uint16_t value)
{
    if (table == nullptr || cluster < 0 || cluster > g.lastCluster) return;
    value &= 0x0FFF;
    int offset = cluster * 3 / 2;
    if ((cluster & 1) == 0) {
        table[offset] = static_cast<uint8_t>(value);
        table[offset + 1] = static_cast<uint8_t>((table[offset + 1] & 0xF0) | (value >> 8));
    } else {
        table[offset] = static_cast<uint8_t>((table[offset] & 0x0F) | ((value & 0x0F) << 4));
        table[offset + 1] = static_cast<uint8_t>(value >> 4);
    }
}

void FatSet(Volume* vol, int cluster, uint16_t value)
{
    FatSetIn(vol->table, vol->geometry, cluster, value);
}

/* Lowest free data cluster (first fit), 0 when the volume is full. */
int FindFreeCluster(Volume* vol)
{
    return FindFreeClusterFrom(vol, 2);
}

/* Lowest free data cluster not below first, 0 when there is none. */
int FindFreeClusterFrom(Volume* vol, int first)
{
    if (vol->table == nullptr) return 0;
    if (first < 2) first = 2;
    int last = vol->geometry.lastCluster;
    // A transfer asks once for every cluster it fills; going through FatGet
    // entry by entry made this scan most of the work of copying a large file
    // in. Entries c (even) and c + 1 share three bytes: read both at once.
    for (int c = first & ~1; c <= last; c += 2) {
        const uint8_t* p = vol->table + c * 3 / 2;
        uint32_t pair = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        if ((pair & 0xFFF) == 0 && c >= first && !ClusterHeld(vol, c)) return c;
        if ((pair >> 12) == 0 && c + 1 <= last && !ClusterHeld(vol, c + 1)) return c + 1;
    }
    return 0;
}

/* Number of free data clusters. */
int CountFreeClusters(Volume* vol)
{
    if (vol->table == nullptr) return 0;
    int count = 0;
    for (int c = 2; c <= vol->geometry.lastCluster; ++c)
        if (FatGet(vol, c) == 0 && !ClusterHeld(vol, c)) ++count;
    return count;
}

int64_t ClustersForSize(uint64_t size)
{
    return static_cast<int64_t>(size / kClusterSize + (size % kClusterSize != 0 ? 1 : 0));
}

int64_t ClustersForSize(const VolumeGeometry& g, uint64_t size)
{
    uint64_t bytes = static_cast<uint64_t>(g.clusterBytes);
    return static_cast<int64_t>(size / bytes + (size % bytes != 0 ? 1 : 0));
}

uint64_t ClusterBytes(const VolumeGeometry& g, int64_t clusters)
{
    return clusters <= 0 ? 0 : static_cast<uint64_t>(clusters) * static_cast<uint64_t>(g.clusterBytes);
}

uint64_t LargestFileSize(const VolumeGeometry& g)
{
    return ClusterBytes(g, g.dataClusters);
}

uint64_t FolderBytes(Volume* vol, int firstCluster)
{
    if (firstCluster == 0) return static_cast<uint64_t>(vol->geometry.rootEntries) * kSlotSize;
    return ClusterBytes(vol->geometry, ChainLength(vol, firstCluster));
}

/* True when allocation must leave the cluster alone although the table holds it free. */
bool ClusterHeld(const Volume* vol, int cluster)
{
    return vol->anyHeld && IsDataCluster(vol->geometry, cluster) && (vol->heldClusters[cluster / 8] >> (cluster % 8) & 1) != 0;
}

/* The first parameter-block field that does not describe the fixed layout, if any. */
BootLayoutFinding BootLayoutMismatch(const uint8_t* boot)
{
    struct Field {
        BootLayoutField field;
        int offset;
        int size;
        uint32_t want;
    };
    static const Field kFields[] = {
        {kBootLayoutBytesPerSector, kLayoutBytesPerSector, 2, 512},
        {kBootLayoutSectorsPerCluster, kLayoutSectorsPerCluster, 1, 2},
        {kBootLayoutReservedSectors, kLayoutReservedSectors, 2, kFatFirstSector},
        {kBootLayoutTableCount, kLayoutTableCount, 1, 2},
        {kBootLayoutRootEntries, kLayoutRootEntries, 2, kRootEntryCount},
        {kBootLayoutMediaByte, kLayoutMedia, 1, 0xF9},
        {kBootLayoutSectorsPerTable, kLayoutSectorsPerTable, 2, kFatSectors},
    };
    BootLayoutFinding finding;
    for (const Field& f : kFields) {
        uint32_t got = f.size == 1 ? boot[f.offset] : Load16(boot + f.offset);
        if (got != f.want) {
            finding.field = f.field;
            finding.found = got;
            finding.wanted = f.want;
            return finding;
        }
    }
    // The 16-bit count may be 0 with the count in the 32-bit field instead.
    uint32_t total = Load16(boot + kLayoutTotalSectors16);
    if (total == 0) total = Load32(boot + kLayoutTotalSectors32);
    if (total != 1440) {
        finding.field = kBootLayoutTotalSectors;
        finding.found = total;
        finding.wanted = 1440;
    }
    return finding;
}

/* Begin a walk; returns the first cluster, or 0 when first owns no chain. */
int ChainStart(Volume* vol, ChainWalk* walk, int first)
{
    walk->current = 0;
    walk->steps = 0;
    // Only the bits of the volume's clusters are ever looked at.
    std::memset(walk->visited, 0, static_cast<size_t>(vol->geometry.lastCluster / 8 + 1));
    if (vol->table == nullptr || !IsDataCluster(vol->geometry, first)) return 0;
    walk->current = first;
    walk->steps = 1;
    walk->visited[first / 8] |= static_cast<uint8_t>(1u << (first % 8));
    return first;
}

/* Step to the next cluster; 0 on an end mark, a link outside the data clusters or a loop. */
int ChainNext(Volume* vol, ChainWalk* walk)
{
    if (walk->current == 0) return 0;
    int next = FatGet(vol, walk->current);
    bool data = IsDataCluster(vol->geometry, next);
    bool seen = data && (walk->visited[next / 8] & (1u << (next % 8))) != 0;
    if (!data || seen || walk->steps >= vol->geometry.dataClusters) {
        walk->current = 0;
        return 0;
    }
    walk->visited[next / 8] |= static_cast<uint8_t>(1u << (next % 8));
    walk->current = next;
    ++walk->steps;
    return next;
}

/* Clusters in the chain from first, first included; 0 when first is no data cluster. */
int ChainLength(Volume* vol, int first)
{
    ChainWalk walk;
    if (ChainStart(vol, &walk, first) == 0) return 0;
    while (ChainNext(vol, &walk) != 0) {
    }
    return walk.steps;
}

/* Set every entry of the chain from first to 0. */
void FreeChain(Volume* vol, int first)
{
    ChainWalk walk;
    int c = ChainStart(vol, &walk, first);
    while (c != 0) {
        int next = ChainNext(vol, &walk);  // read the link before the entry is cleared
        FatSet(vol, c, 0);
        c = next;
    }
}
