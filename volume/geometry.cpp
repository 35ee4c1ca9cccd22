// The geometry of a FAT12 diskette and the table of standard ones.
#include "volume/geometry.h"

#include <cctype>
#include <cstring>

#include "image/byte_order.h"

// Offsets of the boot sector's parameter block.
constexpr int kBpbBytesPerSector = 11;
constexpr int kBpbSectorsPerCluster = 13;
constexpr int kBpbReservedSectors = 14;
constexpr int kBpbTableCount = 16;
constexpr int kBpbRootEntries = 17;
// When this field is 0, the count is taken from kBpbTotalSectors32 instead.
constexpr int kBpbTotalSectors16 = 19;
constexpr int kBpbMedia = 21;
constexpr int kBpbSectorsPerTable = 22;
constexpr int kBpbSectorsPerTrack = 24;
constexpr int kBpbHeads = 26;
constexpr int kBpbHiddenSectors = 28;
constexpr int kBpbTotalSectors32 = 32;

static GeometryFinding Finding(GeometryField field, uint32_t found)
{
    GeometryFinding f;
    f.field = field;
    f.found = found;
    return f;
}

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 leaves 4. Zero would pass that
// test, hence n > 0.
static bool IsPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// The order of the checks matters: the sector and cluster sizes are proved nonzero before they are
// used as divisors. The derived fields are set only once every check has passed, so a refused
// geometry keeps the ones it came with. For the 720 KB diskette the data starts at sector 1 + 2 *
// 3 + 7 = 14, which leaves (1440 - 14) / 2 = 713 clusters, the last one numbered 714.
GeometryFinding FinishGeometry(VolumeGeometry* g)
{
    if (g->bytesPerSector != 512 && g->bytesPerSector != 1024)
        return Finding(kGeometryBytesPerSector, static_cast<uint32_t>(g->bytesPerSector));
    // With 512-byte sectors, 64 to a cluster just reaches kMaxClusterBytes; 128 is refused.
    if (!IsPowerOfTwo(g->sectorsPerCluster) || g->sectorsPerCluster * g->bytesPerSector > kMaxClusterBytes)
        return Finding(kGeometrySectorsPerCluster, static_cast<uint32_t>(g->sectorsPerCluster));
    if (g->reservedSectors < 1) return Finding(kGeometryReservedSectors, static_cast<uint32_t>(g->reservedSectors));
    if (g->fatCount != 2) return Finding(kGeometryTableCount, static_cast<uint32_t>(g->fatCount));
    // The slots must fill whole sectors: 112 * 32 = 3,584 bytes are seven sectors of 512, while
    // 100 slots would end inside one.
    if (g->rootEntries <= 0 || g->rootEntries * 32 % g->bytesPerSector != 0)
        return Finding(kGeometryRootEntries, static_cast<uint32_t>(g->rootEntries));
    if (g->media != 0xF0 && g->media < 0xF8) return Finding(kGeometryMediaByte, static_cast<uint32_t>(g->media));
    if (g->fatSectors < 1 || static_cast<long>(g->fatSectors) * g->bytesPerSector > kMaxFatBytes)
        return Finding(kGeometrySectorsPerTable, static_cast<uint32_t>(g->fatSectors));
    int units = g->bytesPerSector / kUnitSize;
    int rootSectors = g->rootEntries * 32 / g->bytesPerSector;
    int firstData = g->reservedSectors + 2 * g->fatSectors + rootSectors;
    // The limit counts units, not sectors, so a diskette with 1,024-byte sectors may have at most
    // 2,880 of them.
    if (g->totalSectors <= firstData || static_cast<long>(g->totalSectors) * units > kMaxUnitCount)
        return Finding(kGeometryTotalSectors, static_cast<uint32_t>(g->totalSectors));
    int clusters = (g->totalSectors - firstData) / g->sectorsPerCluster;
    // The division drops a partial cluster at the end, so three data sectors at four to a cluster
    // give none.
    if (clusters < 1) return Finding(kGeometryTotalSectors, static_cast<uint32_t>(g->totalSectors));
    if (clusters > kMaxFat12Clusters) return Finding(kGeometryTooManyClusters, static_cast<uint32_t>(clusters));
    // Entries 0 and 1 and one for each cluster, 12 bits each: an even count
    // ends on a whole byte, and may fill the table to its last one.
    if (((clusters + 2) * 3 + 1) / 2 > g->fatSectors * g->bytesPerSector)
        return Finding(kGeometrySectorsPerTable, static_cast<uint32_t>(g->fatSectors));
    // From here sectors become 512-byte units. On the 1,232-sector diskette each sector is two
    // units: the first table starts at unit 2, the root at (1 + 2 * 2) * 2 = 10 and the data at 11
    // * 2 = 22.
    g->unitsPerSector = units;
    g->unitsPerCluster = g->sectorsPerCluster * units;
    g->clusterBytes = g->sectorsPerCluster * g->bytesPerSector;
    g->firstFatUnit = g->reservedSectors * units;
    g->fatUnits = g->fatSectors * units;
    g->fatBytes = g->fatSectors * g->bytesPerSector;
    g->rootFirstUnit = (g->reservedSectors + 2 * g->fatSectors) * units;
    g->rootUnits = rootSectors * units;
    g->firstDataUnit = firstData * units;
    g->totalUnits = g->totalSectors * units;
    g->dataClusters = clusters;
    // Cluster numbers start at 2, so the last is one more than their count.
    g->lastCluster = clusters + 1;
    return GeometryFinding();
}

GeometryFinding BootSectorGeometry(const uint8_t* boot, VolumeGeometry* g)
{
    *g = VolumeGeometry();
    // A boot sector starts with a jump over its parameter block (EB xx or
    // E9 xx xx); DOS 1 diskettes and blank ones have neither.
    bool jump = boot[0] == 0xEB || boot[0] == 0xE9;
    // Only a missing jump or a sector size of 0 means there is no parameter block, which lets
    // SettleGeometry try the media byte. Any other bad value, such as 256 bytes per sector, is a
    // finding of its own.
    if (!jump || Load16(boot + kBpbBytesPerSector) == 0) return Finding(kGeometryNoBootSector, 0);
    g->bytesPerSector = Load16(boot + kBpbBytesPerSector);
    g->sectorsPerCluster = boot[kBpbSectorsPerCluster];
    g->reservedSectors = Load16(boot + kBpbReservedSectors);
    g->fatCount = boot[kBpbTableCount];
    g->rootEntries = Load16(boot + kBpbRootEntries);
    uint32_t total = Load16(boot + kBpbTotalSectors16);
    if (total == 0) total = Load32(boot + kBpbTotalSectors32);
    // A 32-bit total past every diskette may not fit an int: it stands in as
    // one sector too many, so that the fields before it are checked first.
    bool over = total > static_cast<uint32_t>(kMaxUnitCount);
    g->totalSectors = over ? kMaxUnitCount + 1 : static_cast<int>(total);
    g->media = boot[kBpbMedia];
    g->fatSectors = Load16(boot + kBpbSectorsPerTable);
    g->sectorsPerTrack = Load16(boot + kBpbSectorsPerTrack);
    g->heads = Load16(boot + kBpbHeads);
    GeometryFinding f = FinishGeometry(g);
    // Puts the real count back into the finding. A total of 70,000 is checked as 5,761 and
    // refused, and is then reported as 70,000. A finding about another field keeps its own value.
    if (over && f.field == kGeometryTotalSectors) f.found = total;
    return f;
}

void StoreParameterBlock(const VolumeGeometry& g, uint8_t* boot)
{
    Store16(boot + kBpbBytesPerSector, static_cast<uint16_t>(g.bytesPerSector));
    boot[kBpbSectorsPerCluster] = static_cast<uint8_t>(g.sectorsPerCluster);
    Store16(boot + kBpbReservedSectors, static_cast<uint16_t>(g.reservedSectors));
    boot[kBpbTableCount] = static_cast<uint8_t>(g.fatCount);
    Store16(boot + kBpbRootEntries, static_cast<uint16_t>(g.rootEntries));
    // A finished geometry has at most 5,760 sectors, so its total fits 16 bits.
    Store16(boot + kBpbTotalSectors16, static_cast<uint16_t>(g.totalSectors));
    boot[kBpbMedia] = static_cast<uint8_t>(g.media);
    Store16(boot + kBpbSectorsPerTable, static_cast<uint16_t>(g.fatSectors));
    Store16(boot + kBpbSectorsPerTrack, static_cast<uint16_t>(g.sectorsPerTrack));
    Store16(boot + kBpbHeads, static_cast<uint16_t>(g.heads));
    Store32(boot + kBpbHiddenSectors, 0);
    Store32(boot + kBpbTotalSectors32, 0);
}

// bytes per sector, sectors per cluster, reserved, tables, sectors per table,
// root entries, total sectors, media, sectors per track, heads.
static VolumeGeometry Standard(int bps, int spc, int fatSectors, int root, int total, int media, int spt, int heads)
{
    VolumeGeometry g;
    g.bytesPerSector = bps;
    g.sectorsPerCluster = spc;
    g.reservedSectors = 1;
    g.fatCount = 2;
    g.fatSectors = fatSectors;
    g.rootEntries = root;
    g.totalSectors = total;
    g.media = media;
    g.sectorsPerTrack = spt;
    g.heads = heads;
    // The finding is not looked at here. A row that failed a check would keep its derived fields
    // at 0, so a new row must pass them all.
    FinishGeometry(&g);
    return g;
}

// The table is built on the first call and lasts until the program ends, so the pointers and
// references the lookups return into it stay valid and belong to no caller.
static const StandardGeometry* Table(int* count)
{
    static const StandardGeometry table[] = {
        {"160 KB", "160 160k", Standard(512, 1, 1, 64, 320, 0xFE, 8, 1)},
        {"180 KB", "180 180k", Standard(512, 1, 2, 64, 360, 0xFC, 9, 1)},
        {"320 KB", "320 320k", Standard(512, 2, 1, 112, 640, 0xFF, 8, 2)},
        {"360 KB", "360 360k", Standard(512, 2, 2, 112, 720, 0xFD, 9, 2)},
        {"PC-98 2DD 640 KB", "640 640k pc98-2dd", Standard(512, 2, 2, 112, 1280, 0xFB, 8, 2)},
        {"720 KB", "720 720k", Standard(512, 2, 3, 112, 1440, 0xF9, 9, 2)},
        {"1.2 MB", "1200 1200k 1.2m 1.2", Standard(512, 1, 7, 224, 2400, 0xF9, 15, 2)},
        {"PC-98 2HD 1.23 MB", "1232 1232k 1.23m pc98-2hd", Standard(1024, 1, 2, 192, 1232, 0xFE, 8, 2)},
        {"1.44 MB", "1440 1440k 1.44m 1.44", Standard(512, 1, 9, 224, 2880, 0xF0, 18, 2)},
        {"DMF 1.68 MB", "dmf 1680 1680k 1.68m", Standard(512, 4, 3, 16, 3360, 0xF0, 21, 2)},
        {"2.88 MB", "2880 2880k 2.88m 2.88", Standard(512, 2, 9, 240, 5760, 0xF0, 36, 2)},
    };
    *count = static_cast<int>(sizeof table / sizeof table[0]);
    return table;
}

const StandardGeometry* StandardGeometries(int* count)
{
    return Table(count);
}

const StandardGeometry* StandardGeometryNamed(const char* name)
{
    int count;
    const StandardGeometry* table = Table(&count);
    size_t length = std::strlen(name);
    for (int i = 0; i < count; ++i) {
        // sizeNames is a list of words; a name is one of them whole.
        for (const char* w = table[i].sizeNames; *w != '\0';) {
            size_t n = std::strcspn(w, " ");
            // Lengths must agree first, so "72" does not match "720"; this also keeps the
            // comparison inside name.
            bool same = n == length;
            for (size_t k = 0; same && k < n; ++k)
                same = std::tolower(static_cast<unsigned char>(w[k])) == std::tolower(static_cast<unsigned char>(name[k]));
            if (same) return &table[i];
            w += n;
            while (*w == ' ') ++w;
        }
    }
    return nullptr;
}

// The derived fields need no comparison, as FinishGeometry computes them from the ones compared
// here.
bool SameGeometry(const VolumeGeometry& a, const VolumeGeometry& b)
{
    return a.bytesPerSector == b.bytesPerSector && a.sectorsPerCluster == b.sectorsPerCluster &&
           a.reservedSectors == b.reservedSectors && a.fatCount == b.fatCount && a.fatSectors == b.fatSectors &&
           a.rootEntries == b.rootEntries && a.totalSectors == b.totalSectors && a.media == b.media;
}

const StandardGeometry* StandardGeometryOf(const VolumeGeometry& g)
{
    int count;
    const StandardGeometry* table = Table(&count);
    for (int i = 0; i < count; ++i)
        if (SameGeometry(table[i].geometry, g)) return &table[i];
    return nullptr;
}

// The result is used without a null check, so the table must keep a row with the size name "720".
const VolumeGeometry& Geometry720K()
{
    return StandardGeometryNamed("720")->geometry;
}

// Counts the matches because media bytes are shared. F9 alone fits both the 720 KB and the 1.2 MB
// rows and gives null; with 737,280 bytes only the 720 KB row is left. FD occurs once and settles
// the matter without a size.
const StandardGeometry* GeometryFromMedia(int media, uint64_t diskBytes)
{
    int count;
    const StandardGeometry* table = Table(&count);
    const StandardGeometry* found = nullptr;
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        const VolumeGeometry& g = table[i].geometry;
        if (g.media != media) continue;
        if (diskBytes != 0 && static_cast<uint64_t>(g.totalSectors) * g.bytesPerSector != diskBytes) continue;
        found = &table[i];
        ++matches;
    }
    return matches == 1 ? found : nullptr;
}

GeometryFinding SettleGeometry(const uint8_t* bootSector, int media, uint64_t diskBytes,
                               const VolumeGeometry* fallback, VolumeGeometry* g, GeometrySource* source)
{
    *source = kGeometryFromBootSector;
    if (bootSector != nullptr) {
        GeometryFinding f = BootSectorGeometry(bootSector, g);
        // Returns a good geometry and a refused one alike; only a missing parameter block goes on
        // to the media byte.
        if (f.field != kGeometryNoBootSector) return f;
    }
    if (media >= 0) {
        const StandardGeometry* standard = GeometryFromMedia(media, diskBytes);
        if (standard != nullptr) {
            *g = standard->geometry;
            *source = kGeometryFromMedia;
            return GeometryFinding();
        }
    }
    // The fallback may fill in what is unknown but not contradict what is known: a media byte or
    // size that is present must equal its own. It must be finished, as the size comes from
    // totalUnits.
    if (fallback != nullptr && (media < 0 || media == fallback->media) &&
        (diskBytes == 0 || diskBytes == static_cast<uint64_t>(fallback->totalUnits) * kUnitSize)) {
        *g = *fallback;
        *source = kGeometryFromFallback;
        return GeometryFinding();
    }
    *g = VolumeGeometry();
    // 0x100 lies just above the largest byte value, so it cannot be taken for a media byte that
    // was read.
    return Finding(kGeometryUnsettled, media >= 0 ? static_cast<uint32_t>(media) : 0x100u);
}
