// The geometry of a FAT12 diskette: what its boot sector's parameter block
// says, and where that puts the tables, the root and the data in the image
// store's 512-byte units. A 1,024-byte sector is two consecutive units, so
// the store and every reader of it work in units whatever the sector size.
// The standard diskettes are a table here; no other file names their values.
#pragma once

#include <cstdint>

// The store's unit, the smallest sector a diskette has.
constexpr int kUnitSize = 512;
// The most units a diskette of any standard geometry has (2.88 MB).
constexpr int kMaxUnitCount = 5760;
// FAT12 holds at most 4,084 data clusters (more make the volume FAT16).
constexpr int kMaxFat12Clusters = 4084;
// Table entries of the largest FAT12 table: clusters 0 to 4085.
constexpr int kMaxFatEntries = kMaxFat12Clusters + 2;
// Bytes of the largest FAT12 table that a geometry may give (12 sectors of
// 512: 4,086 entries take 6,129 bytes); tables in memory are this size.
constexpr int kMaxFatBytes = 12 * kUnitSize;
// The largest cluster FAT allows (a diskette has 2 KB at most); buffers of
// one cluster are this size.
constexpr int kMaxClusterBytes = 32768;

struct VolumeGeometry {
    // As the boot sector's parameter block gives them.
    int bytesPerSector = 0;     // 512 or 1024
    int sectorsPerCluster = 0;  // a power of two
    int reservedSectors = 0;    // before the first table; the boot sector is the first
    int fatCount = 0;           // 2: both table copies are always kept
    int fatSectors = 0;         // sectors of one table copy
    int rootEntries = 0;        // slots of the root folder
    int totalSectors = 0;
    int media = 0;              // media byte: F0, F8-FF
    int sectorsPerTrack = 0;
    int heads = 0;
    // Derived by FinishGeometry, in the store's 512-byte units.
    int unitsPerSector = 0;     // 1 or 2
    int unitsPerCluster = 0;
    int clusterBytes = 0;
    int firstFatUnit = 0;       // the first copy; the second follows it
    int fatUnits = 0;           // units of one copy
    int fatBytes = 0;           // bytes of one copy
    int rootFirstUnit = 0;
    int rootUnits = 0;
    int firstDataUnit = 0;
    int totalUnits = 0;
    int dataClusters = 0;       // clusters 2 .. lastCluster
    int lastCluster = 0;
};

// Why a parameter block makes no sense as a FAT12 diskette: the field and
// the value found. kGeometryFieldNone when it does.
enum GeometryField {
    kGeometryFieldNone = 0,
    kGeometryBytesPerSector,     // not 512 or 1024
    kGeometrySectorsPerCluster,  // 0, not a power of two, or a cluster over kMaxClusterBytes
    kGeometryReservedSectors,    // 0
    kGeometryTableCount,         // not 2
    kGeometryRootEntries,        // 0, or not whole sectors of slots
    kGeometryMediaByte,          // not F0 or F8-FF
    kGeometrySectorsPerTable,    // 0, or too few for the clusters, or over kMaxFatBytes
    kGeometryTotalSectors,       // too few for the tables and root, or over kMaxUnitCount units
    kGeometryTooManyClusters,    // over 4,084 clusters: a FAT16 volume
    kGeometryNoBootSector,       // sector 0 absent, all zeros, or without a parameter block
    kGeometryLargerThanImage,    // more sectors (found) than a flat or FDI image holds
    kGeometryUnsettled,          // no boot sector, and the media byte (found; 0x100 none) and size select none
};
struct GeometryFinding {
    GeometryField field = kGeometryFieldNone;
    uint32_t found = 0;
};

// Computes the derived fields from the block's fields and checks them for
// sense; the finding names the first field that makes none.
GeometryFinding FinishGeometry(VolumeGeometry* g);

// The geometry a boot sector (its first 512 bytes) gives, checked
// (FinishGeometry). A sector without the jump and parameter block of a
// boot sector gives kGeometryNoBootSector.
GeometryFinding BootSectorGeometry(const uint8_t* bootSector, VolumeGeometry* g);

// Whether a and b agree in every parameter-block field that places the
// tables, root and clusters (sectors per track and heads aside).
bool SameGeometry(const VolumeGeometry& a, const VolumeGeometry& b);

// The standard diskettes.
struct StandardGeometry {
    const char* name;        // as info shows it: "720 KB", "PC-98 2HD 1.23 MB"
    const char* sizeNames;   // what new -f takes, space-separated: "720 720k"
    VolumeGeometry geometry; // finished
};
// All of them, in size order; *count their number.
const StandardGeometry* StandardGeometries(int* count);
// The one named (one of its sizeNames, any case); null when none is.
const StandardGeometry* StandardGeometryNamed(const char* name);
// The standard one equal to g in every field that places the tables, root
// and clusters (SameGeometry: sectors per track and heads aside); null when none is.
const StandardGeometry* StandardGeometryOf(const VolumeGeometry& g);
// The 720 KB diskette, the window program's one layout.
const VolumeGeometry& Geometry720K();

// Where a diskette has no usable boot sector, as DOS chose: the media byte
// in the table's first entry and the diskette's size in bytes (0 when the
// container does not say) select a standard geometry. Null when they do not
// settle it (no standard one fits, or more than one does).
const StandardGeometry* GeometryFromMedia(int media, uint64_t diskBytes);

// Where a geometry came from.
enum GeometrySource {
    kGeometryFromBootSector = 0,
    kGeometryFromMedia = 1,      // no usable boot sector: media byte and size
    kGeometryFromFallback = 2,   // neither: the container's own diskette (a record image's 720 KB)
    kGeometryFromUser = 3,       // named by the user
};
// The one rule for a diskette's geometry. bootSector: unit 0, null when
// absent; media: the first byte of the first table (unit 1), -1 when
// absent; diskBytes: the diskette's size as its container gives it, 0 when
// it gives none; fallback: the geometry a container implies when nothing
// else settles it (null: none). The boot sector's geometry when it has a
// parameter block (one that makes no sense is refused, never guessed past);
// else the standard geometry the media byte and size select; else the
// fallback where the media byte is absent or its own; else kGeometryUnsettled.
GeometryFinding SettleGeometry(const uint8_t* bootSector, int media, uint64_t diskBytes,
                               const VolumeGeometry* fallback, VolumeGeometry* g, GeometrySource* source);

// Stores g's parameter-block fields (bytes 11-35 of the boot sector: bytes
// per sector to the 32-bit total, which is 0 as the 16-bit one holds it).
void StoreParameterBlock(const VolumeGeometry& g, uint8_t* bootSector);
