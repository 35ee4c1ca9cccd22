// The containers a diskette is kept in, recognised by their bytes (never by
// the file's name), and written whole. Pure functions over a file's bytes;
// the image store (image_file.h) opens and writes them through these.
//
// Recognition, in this order; the first rule that holds names the container:
//  1. FDI (the PC-98 Anex86 layout): a 32-byte header of little-endian
//     dwords: reserved (0), fdd type, header size, data size, sector size,
//     sectors per track, heads, cylinders. Taken when reserved is 0, the
//     header size is at least 32, header size + data size = the file's size,
//     the sector size is 128, 256, 512 or 1024, heads are 1 or 2, sectors
//     per track and cylinders 1-255, sector size * sectors * heads *
//     cylinders = data size, and the data size is a whole number of units,
//     at most kMaxUnitCount of them. Unit u lies at header size + 512u.
//  2. D88: a header of 0x2B0 bytes (name, reserved, write-protect flag at
//     0x1A, media type at 0x1B, disk size at 0x1C, 164 track offsets from
//     0x20; older files have 160, 0x2A0 bytes). Taken when the disk size
//     equals the file's size, the media type is 00 (2D), 10 (2DD), 20 (2HD),
//     30 (1D) or 40 (1DD), the first track offset that is not 0 is 0x2A0 or
//     0x2B0, every track offset is 0 or within the file, every track's
//     sectors (16-byte header each: C, H, R, N, sectors in the track, density,
//     deleted mark, status, 5 reserved, data size; then the data) lie whole
//     inside the file, and no two sectors share a byte. A track
//     offset equal to the file's size is an absent track (some tools fill
//     the table's tail so). How its sectors map to units: see MapD88 below.
//  3. The sector-record image: every 4-byte header at 516k names a unit
//     below kMaxUnitCount and no unit twice (an empty file is an empty
//     record image).
//  4. A flat image: its size a whole number of units, at most kMaxUnitCount,
//     and either a standard geometry's size (StandardGeometries()) or the
//     size its first unit's boot sector parameter block gives.
// Anything else is no diskette image.
//
// Why the rules cannot take one for another: a record image begins with a
// header naming a unit below 5760 (bytes 2 and 3 zero, so never a boot
// sector's jump EB xx 90 / E9 xx xx followed by a name); an FDI's and a D88's
// header must give the file's exact size, which a record image's sector data
// give only by chance, and the D88's further structure must hold. A record
// image that fails its own rule (a unit named twice) and happens to have a
// flat size is taken as flat: callers that want records only keep the
// store's default (ImageFile::anyContainer false).
#pragma once

#include <cstdint>
#include <vector>

#include "volume/geometry.h"

enum ImageContainer {
    kContainerRecords = 0,  // the sector-record image
    kContainerFlat = 1,     // the diskette's bytes and nothing else
    kContainerFdi = 2,      // PC-98 Anex86 FDI
    kContainerD88 = 3,      // D88
    kContainerNone = 4,     // no diskette image
};

// D88 media type bytes.
constexpr int kD88Media2D = 0x00;
constexpr int kD88Media2DD = 0x10;
constexpr int kD88Media2HD = 0x20;
constexpr int kD88Media1D = 0x30;
constexpr int kD88Media1DD = 0x40;
constexpr long kD88HeaderSize = 0x2B0;
constexpr int kD88SectorHeaderSize = 16;
constexpr int kFdiHeaderSize = 4096;   // what this program writes

// The longest file the store opens: a D88 with every unit of the largest
// diskette as a 512-byte sector (the other containers are shorter). The
// longest record image, kMaxUnitCount records, is shorter too.
constexpr long kMaxContainerFileBytes = kD88HeaderSize + static_cast<long>(kMaxUnitCount) * (kD88SectorHeaderSize + kUnitSize);

// What a container's headers say of the diskette in it.
struct ContainerLayout {
    ImageContainer kind = kContainerNone;
    // The diskette's size in bytes as the container gives it: flat the
    // file's size, FDI its data size, D88 the bytes of the sectors that map
    // to units; records 0 (the container does not say).
    uint64_t diskBytes = 0;
    long dataOffset = 0;       // flat 0, FDI its header size (unit u at dataOffset + 512u)
    // FDI header fields (0 for other containers).
    uint32_t fddType = 0;
    int sectorSize = 0;        // FDI; D88: the size of the sectors that map to units
    int sectorsPerTrack = 0;   // FDI; D88: the highest R among them
    int heads = 0;             // FDI; D88: as MapD88 settles them
    int cylinders = 0;         // FDI; D88: the highest C among them + 1
    int d88Media = -1;         // D88 media type byte, -1 for other containers
    bool writeProtected = false;  // D88 write-protect flag not 0
    int unitsPresent = 0;      // units the container holds
};

// The container of file bytes [0, length) (the whole file). layout gets its
// facts; unitOffsets (kMaxUnitCount entries, may be null) gets the file
// offset of each unit's 512 bytes for flat, FDI and D88, -1 for a unit the
// container does not hold; for records it is left as it is.
ImageContainer RecogniseContainer(const uint8_t* bytes, long length, ContainerLayout* layout, int32_t* unitOffsets);
// Only rule 3 above: whether bytes are a sound sector-record image.
bool IsRecordImage(const uint8_t* bytes, long length);
// "sector-record image", "flat image", "FDI image", "D88 image", "no diskette image".
const char* ContainerName(ImageContainer kind);

// How D88 sectors map to units (MapD88): heads from the media type (1 for
// 1D/1DD, else 2, but 1 when no sector names head 1: a single-sided
// diskette, 160 or 180 KB, in a 2D file). The diskette's sector size is the size (128 << N, at
// least 512) most sectors of the file have; sectors of other sizes,
// sectors whose data size field is short of their size, and sectors
// smaller than 512 bytes (a PC-98 track 0 of 128-byte sectors) leave their
// units absent. Of the rest, spt = the highest R; a sector C, H, R of k
// units (k = size / 512) is logical sector (C * heads + H) * spt + R - 1,
// its units k times that and the k following. Sectors are placed by their
// own C, H and R, never by their order in the track, so interleaved tracks
// (R 1, 3, 5, 2, 4 ...) read in order; a sector with H beyond the heads, R
// 0, or units beyond kMaxUnitCount is left out, and of a C, H, R named
// twice the first is taken. A track or sector the file lacks reads as absent.

// The standard geometry the container itself gives, for SettleGeometry's
// fallback and size: FDI the one with its sector size, sectors per track,
// heads and sector count; D88 and flat the one of its disk size (D88 also of
// its media class: 2HD for 1.2 MB and larger, 2DD 640/720 KB, 2D 160-360 KB);
// records the 720 KB diskette. Null when none fits.
const StandardGeometry* ContainerStandardGeometry(const ContainerLayout& layout);
// The D88 media type of a geometry: 2HD for 1.2 MB and larger, 2DD for 640
// and 720 KB, 2D for 160-360 KB.
int D88MediaOf(const VolumeGeometry& g);

// The bytes of a whole container holding a diskette: disk holds
// g.totalUnits units of 512 bytes, present one flag per unit.
//   records: every present unit in unit order, as `new` and `import` write;
//   flat:    the disk's bytes (absent units zero);
//   FDI:     a 4,096-byte header (fdd type 0x90 for 1,024-byte sectors, the
//            PC-98 2HD; 0x30 for the others) and the disk's bytes;
//   D88:     the header (media from D88MediaOf, disk size the file's) and
//            every track, cylinder by cylinder and head by head, its sectors
//            in R order; N from the sector size, density 00 (all standard
//            diskettes are MFM; 40 would be FM; some tools write 01 for
//            high density, and reading here ignores the byte). Absent units
//            are written as zeros: a D88 track holds every sector.
// 0 built, 1 the geometry or the sizes do not fit.
int BuildContainer(ImageContainer kind, const uint8_t* disk, const std::vector<bool>& present,
                   const VolumeGeometry& g, std::vector<uint8_t>* out);
// BuildContainer written to path: beside it first (path + ".zobrel-part"),
// synced, then renamed over path in one step. 0 done; 1 failed, path as it was.
int WriteContainerFile(const char* path, ImageContainer kind, const uint8_t* disk,
                       const std::vector<bool>& present, const VolumeGeometry& g);
