// The whole diskette as one flat copy: record images read into it and written
// from it, the fresh format, and the new, export and import operations on files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "volume/fat.h"

// Boot sector offsets around the parameter block (which StoreParameterBlock
// writes and BootSectorGeometry reads): the jump, the extension, the code.
constexpr int kBootJump = 0;
constexpr int kBootOemName = 3;
constexpr int kBpbExtSignature = 38;   // 0x29 when serial, label and type follow
constexpr int kBpbSerial = 39;
constexpr int kBpbLabel = 43;
constexpr int kBpbFsType = 54;
constexpr int kBootCode = 62;
constexpr int kBootSignature = 510;    // 55 AA

// Unit states of a DiskCopy.
constexpr uint8_t kSectorAbsent = 0;
constexpr uint8_t kSectorPresent = 1;
constexpr uint8_t kSectorShort = 2;  // a last record with fewer than 512 data bytes

// A record of an image file that no reader can take: it names a unit
// outside the diskette's geometry, or one that an earlier record names.
struct BadRecord {
    int index;          // its place in the file, from 0
    long offset;        // its byte offset in the file
    uint32_t sector;    // the unit it names
    int firstIndex;     // a second record of a unit: the index of the first, -1 otherwise
};

// The whole diskette in memory; absent units and missing bytes are zero.
// Every place on it comes from geometry: the store's 512-byte units, the
// tables, the root and the clusters.
struct DiskCopy {
    // Finished; a record image's is settled as it is read. One made in
    // memory is a 720 KB diskette unless given another.
    VolumeGeometry geometry = Geometry720K();
    // How reading settled it: the finding of a boot sector that makes no sense
    // or of a geometry left unsettled (a standard diskette then stands in, the
    // 720 KB one unless records lie beyond it, so that check still reads what
    // it can); kGeometryNoBootSector for a unit 0 present without a parameter block.
    GeometryFinding geometryFinding;
    std::vector<uint8_t> bytes;   // geometry.totalUnits * 512, unit u at 512 * u
    std::vector<uint8_t> state;   // one kSector* value per unit
    int records;                  // records in the image file (taken ones)
    // As read from a file (empty when made in memory): the units of the
    // records taken, in file order; the records left out; the index of a
    // last record cut short, -1 none.
    std::vector<int> order;
    std::vector<BadRecord> badRecords;
    int shortIndex = -1;
};

// Byte offsets in the flat copy: the first and second table copies, the root.
inline size_t DiskFatByte(const DiskCopy& disk)
{
    return static_cast<size_t>(disk.geometry.firstFatUnit) * kUnitSize;
}
inline size_t DiskSecondFatByte(const DiskCopy& disk)
{
    return static_cast<size_t>(disk.geometry.firstFatUnit + disk.geometry.fatUnits) * kUnitSize;
}
inline size_t DiskRootByte(const DiskCopy& disk)
{
    return static_cast<size_t>(disk.geometry.rootFirstUnit) * kUnitSize;
}
// The flat diskette's size in bytes.
inline size_t DiskBytesOf(const VolumeGeometry& g)
{
    return static_cast<size_t>(g.totalUnits) * kUnitSize;
}

// Results of the operations on whole files (a file result): kVolumeOk, or
//   kVolumeHostFailed    the source cannot be opened or read
//   kVolumeImageBad      a record names a unit outside the geometry, or a unit twice
//   kVolumeWriteFailed   the target cannot be written or put in place
//   kVolumeSameFile      source and target are one file
//   kVolumeExists        the target exists and replacing it was not asked for
//   kVolumeNotDiskette   a flat file's size is no standard diskette's, or its boot sector makes no sense
//   kVolumeBadName       the label text cannot be a FAT label
// Reading faults concern the source, writing faults the target.

// Why a whole-file operation stopped, beyond its result: the case, and the
// numbers and names a front end words it with.
enum DiskFault {
    kDiskFaultNone = 0,
    kDiskFaultNoSuchFile = 1,          // the source is not there
    kDiskFaultImageUnreadable = 2,     // the record image cannot be read
    kDiskFaultFileUnreadable = 3,      // the flat file cannot be read
    kDiskFaultFarTooLarge = 4,         // far larger than any record image
    kDiskFaultBadRecord = 5,           // record names sector: outside the geometry, or named before
    kDiskFaultExists = 6,              // the target exists
    kDiskFaultIsTheImage = 7,          // export's flat file is the image
    kDiskFaultIsTheFlatImage = 8,      // import's image is the flat file
    kDiskFaultFlatSize = 9,            // the flat file holds size bytes (-1: its size is unknown); wantedSize
                                       // and geometryName: the diskette its boot sector or media byte names
                                       // (the 720 KB one where they name none; "" a diskette of no standard)
    kDiskFaultFlatLayout = 10,         // the flat file's geometry: what makes no sense, or that none is settled
    kDiskFaultCannotCreate = 11,       // the target's new file cannot be made
    kDiskFaultCannotReplace = 12,      // the new file cannot be moved into the target's place
    kDiskFaultCannotWrite = 13,        // the new file cannot be written (disk full?)
    kDiskFaultLabelEmpty = 14,
    kDiskFaultLabelCharacter = 15,     // a character FAT does not allow in labels
    kDiskFaultLabelTooLong = 16,       // more than 11 bytes in code page 932
    kDiskFaultLabelLeadingSpace = 17,
    kDiskFaultCannotCreateBeside = 18, // the repaired image's file (path) cannot be made
    kDiskFaultCannotLockBeside = 19,   // the repaired image's file (path) cannot be locked
    kDiskFaultRepairedUnwritten = 20,  // the repaired image cannot be written beside the image
    kDiskFaultFlatNotStandard = 21,    // the flat file's boot sector gives a geometry of no standard
                                       // diskette: field, found and wanted as BootSectorNotStandard gives them
};
struct DiskFileWhy {
    DiskFault fault = kDiskFaultNone;
    int record = -1;              // kDiskFaultBadRecord: the record's index, from 0
    uint32_t sector = 0;          // kDiskFaultBadRecord: the sector it names
    long size = -1;               // kDiskFaultFlatSize
    long wantedSize = 0;          // kDiskFaultFlatSize
    std::string geometryName;     // kDiskFaultFlatSize
    GeometryFinding geometry;     // kDiskFaultFlatLayout
    GeometryField field = kGeometryFieldNone;  // kDiskFaultFlatNotStandard
    long found = 0, wanted = 0;                // kDiskFaultFlatNotStandard
    std::string path;             // kDiskFaultCannotCreateBeside, kDiskFaultCannotLockBeside
};

// True when a result other than kVolumeOk is about the target file.
bool FileResultConcernsTarget(VolumeResult result);

// The first byte of unit u in disk.
inline const uint8_t* DiskSector(const DiskCopy& disk, int u)
{
    return disk.bytes.data() + static_cast<size_t>(u) * kUnitSize;
}

// Reads a sector-record image without changing it. Its geometry is settled
// by the one rule (SettleGeometry) from unit 0 and the media byte of unit 1,
// the 720 KB diskette where neither says (the record image's own diskette);
// a record naming a unit outside that geometry is a bad record. why says
// what failed: a bad record gives kVolumeImageBad and kDiskFaultBadRecord
// with the first bad record's index and sector.
VolumeResult ReadRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why);
// The same, but bad records are left out and listed in disk->badRecords
// (of a sector named twice the first record is taken, as an image store
// that took records in file order would take it): what check and its
// repair read. kVolumeOk, or kVolumeHostFailed / kVolumeImageBad (a file far
// larger than any image) with why.
VolumeResult ReadDamagedRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why);
// The records an import writes, in unit order: the system area (boot
// sector, tables and root), every unit that holds a non-zero byte and every
// unit of every cluster the first table allocates.
std::vector<uint8_t> RecordsForFlat(const DiskCopy& disk);
// The records of every present unit, in unit order.
std::vector<uint8_t> RecordsForPresent(const DiskCopy& disk);
// A freshly formatted diskette of geometry g (a finished one): boot sector
// with g's parameter block, both tables, the root (label slot when label11
// is not null). The image of a new volume holds the units before the data area.
void FormatDisk(DiskCopy* disk, const VolumeGeometry& g, const uint8_t* label11, uint32_t serial, uint16_t date,
                uint16_t time);
// The label bytes for -l: code page 932, upper-cased, space-padded. kVolumeOk,
// else kVolumeBadName and why holds the reason (a kDiskFaultLabel* value).
VolumeResult MakeLabel(const std::string& hostText, uint8_t label11[11], DiskFault* why);
// A boot sector whose parameter block makes sense but is no standard
// diskette's (4 sectors a cluster on a 720 KB diskette): the first field in
// which it differs from the standard diskette of its size and media byte
// (the 720 KB one where none is), with the values found and wanted.
// kGeometryFieldNone for a standard one, and for one that makes no sense.
GeometryField BootSectorNotStandard(const uint8_t* bootSector, long* found, long* wanted);

// Writes the diskette as a new image file at path, replacing what is there:
// the records of its present units. The one place a whole image is written
// from a DiskCopy. A file result; why holds the reason.
VolumeResult WriteDiskImage(const char* path, const DiskCopy& disk, DiskFileWhy* why);
// The same in a container of kind: a record image as above; flat, FDI or
// D88 holding every unit, written beside path and renamed into its place.
VolumeResult WriteDiskImageAs(const char* path, ImageContainer kind, const DiskCopy& disk, DiskFileWhy* why);
// The diskette of an open volume, every unit its image holds, as a new file
// of container kind at path (replace: over an existing one). A file result;
// kVolumeSameFile when path is the volume's own image.
struct Volume;
VolumeResult CopyToContainer(Volume* vol, const char* path, ImageContainer kind, bool replace, DiskFileWhy* why);
// A new image of an empty volume of geometry g at path, labelled when
// labelText is not empty, stamped with the local time. A file result; why
// holds the reason.
VolumeResult NewImage(const char* path, ImageContainer kind, const VolumeGeometry& g, const std::string& labelText, bool replace,
                      DiskFileWhy* why);
// A copy of the image file beside it (IMAGE.bak), never over an existing
// file. A file result; why holds the reason.
VolumeResult BackUpImage(const char* image, const char* backup, DiskFileWhy* why);
// The flat diskette of a record image, of its geometry's size. A file result; why holds the reason.
VolumeResult ExportImage(const char* image, const char* flat, DiskFileWhy* why);
// A record image of a flat diskette. Its geometry is settled by the one rule
// from its boot sector, else its media byte and size; the file's size must
// be that geometry's. force replaces an existing image and takes a file of
// another size (cut or padded to its geometry's size) or one whose geometry
// is not settled (taken as a 720 KB diskette). A file result; why holds the reason.
VolumeResult ImportFlat(const char* flat, const char* image, bool force, DiskFileWhy* why);
